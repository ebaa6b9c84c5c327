#pragma once

#include "Eeprom.h"
#include "Settings.h"

#include <stdint.h>

namespace controller {

// The controller's behaviour, free of hardware: it takes received bytes and
// load-cell readings, answers commands, and says which outputs are on. The
// hardware layer around it moves bytes, clocks the sensor and drives pins.
class ControllerCore {
public:
    static constexpr uint8_t kLineMax = 32;            // longer lines are dropped
    static constexpr uint16_t kSensorTimeoutMs = 1000; // no reading this long: no sensor
    static constexpr uint8_t kFilterLength = 4;
    static constexpr int32_t kFilterRestartCounts = 4096; // a step this big starts afresh
    // The ends of the HX711's 24-bit range: where it saturates (an overloaded or
    // broken cell, a loose wire), not a weight.
    static constexpr int32_t kRailHigh = 8388607;
    static constexpr int32_t kRailLow = -8388608;

    // Zero-initialised, so a static instance costs no start-up code or flash.
    constexpr ControllerCore() = default;

    // Reads the kept settings from eeprom, which it keeps using; call once
    // before anything else.
    void begin(Eeprom &eeprom);
    // Takes one received byte. When it ends a command that has a reply,
    // returns that reply, NUL-terminated and ending in CR LF; else nullptr.
    const char *receive(uint8_t byte, uint16_t nowMs);
    // A signed 24-bit reading from the load cell.
    void addReading(int32_t raw, uint16_t nowMs);
    // Call often: notices a silent sensor and writes settings out.
    void service(uint16_t nowMs);

    // Out1..Out4 as bits 0..3.
    uint8_t outputs() const { return m_outputs; }
    const Settings &settings() const { return m_settings; }
    bool sensorPresent() const { return m_sensorPresent; }
    // The last reading was at a rail of the converter: no weight, outputs off.
    bool overRange() const { return m_overRange; }
    bool saving() const { return m_store.saving(); }
    // The filtered weight in kg (meaningful while the sensor is present and
    // not over range).
    float weight() const { return m_weight; }

private:
    const char *runCommand();
    const char *replyWeight();
    const char *replySetValue(uint8_t index);
    // True when the value was valid and differs from the one held.
    bool storeSetValue(uint8_t index, const char *text, uint8_t length);
    void settingsChanged();
    void useSettings();
    void updateWeight();
    void updateOutputs();
    void checkSensor(uint16_t nowMs);
    const char *finishReply(uint8_t length);

    SettingsStore m_store;
    Settings m_settings;
    float m_scale = 0;      // kg per raw count
    float m_hysteresis = 0; // kg below a setpoint before its output goes off
    float m_setpointKg[4] = {};

    char m_line[kLineMax] = {};
    uint8_t m_lineLength = 0;
    bool m_lineTooLong = false;
    char m_reply[5 + kDecimalTextMax + 3] = {};

    int32_t m_samples[kFilterLength] = {};
    uint8_t m_sampleCount = 0;
    uint8_t m_sampleNext = 0;
    int32_t m_filtered = 0;
    uint16_t m_lastReadingMs = 0;
    bool m_sensorPresent = false;
    bool m_overRange = false;
    float m_weight = 0;
    uint8_t m_outputs = 0;
};

} // namespace controller
