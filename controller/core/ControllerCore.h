#pragma once

#include "Eeprom.h"
#include "Factor.h"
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
    // A count and a tracked zero both fit 31 bits in these: the difference of
    // two readings is under 2^25 counts.
    static constexpr int32_t kUnitsPerCount = 64;
    // Stable: the filtered readings of the last second span at most the motion
    // band. The second is kept as the extremes of kStableSlices slices; the
    // slice filling now and the kStableSlices - 1 before it cover 1 to 1.14 s.
    static constexpr uint8_t kStableSlices = 8;
    static constexpr uint16_t kSliceMs = 143;
    static constexpr uint16_t kTareWaitMs = 3000; // for a stable scale, then refused
    // The weight shown and switched on is range-checked against these, in divisions.
    static constexpr uint8_t kOverCapacityDivisions = 9;
    static constexpr uint8_t kUnderZeroDivisions = 20;

    // In the order of "ST01?"'s third letters, kRangeLetters.
    enum class Range : uint8_t { InRange, Under, Over, NoSensor };

    // Zero-initialised, so a static instance costs no start-up code or flash.
    constexpr ControllerCore() = default;

    // Reads the kept settings from eeprom, which it keeps using; call once
    // before anything else.
    void begin(Eeprom &eeprom);
    // Takes one received byte. When it ends a command that has a reply,
    // returns that reply, NUL-terminated and ending in CR LF; else nullptr.
    // The reply stays valid until the next call to receive() or takeLateReply().
    const char *receive(uint8_t byte, uint16_t nowMs);
    // A byte was lost on the line before the next one (a framing error, an
    // overrun, a full buffer): the line it falls in is discarded whole.
    void byteLost() { m_lineDamaged = true; }
    // A signed 24-bit reading from the load cell.
    void addReading(int32_t raw, uint16_t nowMs);
    // Call often: notices a silent sensor, ends a tare's wait and writes settings out.
    void service(uint16_t nowMs);
    // A reply that comes later than its command (a TARE that found no stable
    // scale), once; else nullptr. Same lifetime as receive()'s.
    const char *takeLateReply();

    // The state as of the last call above: a set value changed by receive()
    // shows here from the next call (the firmware calls service() every pass).
    // Out1..Out4 as bits 0..3.
    uint8_t outputs() const { return m_outputs; }
    const Settings &settings() const { return m_settings; }
    bool sensorPresent() const { return m_sensorPresent; }
    // The one range test behind "PV01?", "ST01?" and the outputs.
    Range range() const;
    bool stable() const { return m_stable; }
    bool saving() const { return m_store.saving(); }
    // The filtered weight in kg, zero tracking applied (meaningful while the
    // sensor is present and not over range). For hosts: the firmware itself
    // works in units and has no use for a floating-point weight.
    double weight() const;

private:
    const char *runCommand(uint16_t nowMs);
    const char *replyWeight();
    const char *replyStatus();
    const char *replySetValue(uint8_t index);
    const char *replyText(const char *flashText);
    // Takes the value when it is valid; else leaves the one held.
    void storeSetValue(uint8_t index, const char *text, uint8_t length);
    // The limits take milliseconds to work out on the chip: a new set value's
    // are worked out on the next call in, after its reply has been handed
    // over, and before anything uses them.
    void useNewSettings();
    void useSettings();
    void computeWeight();
    void updateWeight(); // and the outputs
    void updateOutputs();
    void updateStability(uint16_t nowMs);
    void trackZero(uint16_t elapsedMs);
    void tareIfStable();
    void checkSensor(uint16_t nowMs);
    void forgetHistory();
    void startReply(char first, char second, char digit);
    const char *finishReply(uint8_t length);
    int32_t unitsOf(uint32_t mantissa, int8_t exponent) const;

    SettingsStore m_store;
    Settings m_settings;
    // The weight is worked in units of 1/kUnitsPerCount of a raw count, so the
    // slow steps of zero tracking are not lost; the limits it is tested against
    // are worked out in the same units whenever the settings change, each
    // capped at INT32_MAX (a weight the converter cannot reach). A unit is
    // SV01 × SV02 × 2^-28 kg.
    enum Limit : uint8_t {
        kQuarterDivision, // within this of zero: centre of zero
        kHalfDivision,    // zero tracking works within this of zero
        kBand,            // SV08
        kUnderZero,       // below minus this the weight is under range
        kOverLimit,       // above this it is over range...
        kMostShown,       // ...and at or below minus this
        kZeroLimit,       // the most zero tracking may take up
        kHysteresis,      // of the outputs
        kSetpoints,       // SV03..SV06, for Out1..Out4 (0 when off)
        kLimitCount = kSetpoints + 4
    };
    int32_t m_limits[kLimitCount] = {};
    int32_t m_zero = 0;         // taken up by zero tracking since the last TARE
    bool m_settingsNew = false; // the limits are not yet worked out from them

    char m_line[kLineMax] = {};
    uint8_t m_lineLength = 0;
    bool m_lineDamaged = false; // a byte lost, or too long: dropped at its CR
    char m_reply[5 + kDecimalTextMax + 3] = {};

    // The last two raw readings, for the median that keeps one odd sample out.
    int32_t m_raw[2] = {};
    int32_t m_samples[kFilterLength] = {};
    uint8_t m_sampleCount = 0;
    uint8_t m_sampleNext = 0;
    int32_t m_filtered = 0;
    uint16_t m_lastReadingMs = 0;
    bool m_sensorPresent = false;
    bool m_atRail = false;
    int32_t m_weight = 0; // in units
    uint8_t m_outputs = 0;

    int32_t m_sliceMin[kStableSlices] = {};
    int32_t m_sliceMax[kStableSlices] = {};
    uint16_t m_sliceEndMs = 0;
    uint8_t m_slice = 0;
    uint8_t m_slicesSeen = 0; // 0: no history
    bool m_stable = false;

    bool m_tareWaiting = false;
    uint16_t m_tareAskedMs = 0;
    const char *m_lateReply = nullptr; // in flash
};

} // namespace controller
