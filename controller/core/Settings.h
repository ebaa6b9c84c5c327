#pragma once

#include "Decimal.h"
#include "Eeprom.h"

#include <stdint.h>

namespace controller {

// What the controller keeps across a reset: the eight set values and the tare.
// Laid out without padding on every target, so a copy is stored byte for byte.
// All zero until loaded; defaults() gives the values of a new controller.
struct Settings {
    int32_t tare = 0;           // raw counts that read as zero
    uint32_t mantissas[5] = {}; // SV02..SV06, see real()
    int8_t exponents[5] = {};
    uint8_t reserved = 0;
    uint16_t capacityKg = 0; // SV01: the load cell's rated load, 1..32767
    // The fields above are all that copies saved before the division existed
    // hold (kFirstFormSize bytes); those load with the ones below at their defaults.
    uint8_t divisionStep = 0; // SV07, see division()
    uint8_t motionBand = 0;   // SV08: divisions the last second may span and still be stable
    uint8_t spare[2] = {};

    static constexpr uint8_t kFirstFormSize = 32;
    // The divisions are 1, 2 and 5 times the powers of ten from 0.0001 to 10:
    // step 0 is 0.0001, step 3 is 0.001, step 15 is 10.
    static constexpr uint8_t kDivisionSteps = 16;
    static constexpr uint8_t kDefaultDivisionStep = 3;
    static constexpr int8_t kSmallestDivisionPower = -4;
    static constexpr uint8_t kMotionBandMax = 99;

    // 10 kg, calibration factor 1, outputs off, no tare, division 0.001 kg,
    // motion band of one division.
    static Settings defaults()
    {
        Settings s;
        s.capacityKg = 10;
        s.mantissas[0] = 1;
        s.setNewFieldsToDefaults();
        return s;
    }
    void setNewFieldsToDefaults()
    {
        divisionStep = kDefaultDivisionStep;
        motionBand = 1;
        spare[0] = spare[1] = 0;
    }

    Decimal division() const { return divisionOfStep(divisionStep); }
    static Decimal divisionOfStep(uint8_t step)
    {
        static constexpr uint8_t kFirstDigits[3] = {1, 2, 5};
        return {kFirstDigits[step % 3], int8_t(kSmallestDivisionPower + step / 3)};
    }

    // SV02 (index 1) .. SV06 (index 5): the calibration factor (> 0) and the
    // four setpoints in kg (0 = output off).
    Decimal real(uint8_t index) const { return {mantissas[index - 1], exponents[index - 1]}; }
    void setReal(uint8_t index, const Decimal &value)
    {
        mantissas[index - 1] = value.mantissa;
        exponents[index - 1] = value.exponent;
    }
    bool valid() const;
};
static_assert(sizeof(Settings) == 36, "Settings must have no padding");

// Keeps Settings in the EEPROM as a ring of slots, each copy with a sequence
// number and a CRC. A save goes to the slot after the one holding the newest
// copy, one byte at a time while the EEPROM is free, and bytes already holding
// their new value are not written again: a tare changes a handful of bytes in
// one slot of sixteen. A reset in the middle of a save leaves the newest
// complete copy intact, and the next start reads that one. Slots 0 and 1 are
// where earlier firmware kept its two copies in the same form, so a board's
// settings load as they are after an update. Copies written before SV07 and
// SV08 existed have their own marker and the shorter settings; they still load.
class SettingsStore {
public:
    static constexpr uint16_t kSlotSize = 64;
    static constexpr uint8_t kSlotCount = 16; // from address 0: the whole 1 KB
    // Marker, sequence (2), the settings, CRC (2).
    static constexpr uint8_t kRecordSize = 1 + 2 + sizeof(Settings) + 2;
    static constexpr uint8_t kFirstFormRecordSize = 1 + 2 + Settings::kFirstFormSize + 2;

    // Zero-initialised, so a static instance costs no start-up code or flash.
    constexpr SettingsStore() = default;

    // The newest intact copy in eeprom, or the defaults when there is none.
    // Call once before the others.
    Settings load(Eeprom &eeprom);

    // The settings have changed: keep them, now or once the save under way ends.
    void save(const Settings &settings);
    // Writes the next byte of a save when the EEPROM is free.
    void service();
    bool saving() const { return m_writing || m_latest; }

private:
    bool readSlot(uint8_t slot, uint16_t *sequence, Settings *settings);
    uint16_t targetAddress() const { return uint16_t(m_targetSlot * kSlotSize + m_cursor); }
    void startWrite(const Settings &settings);

    Eeprom *m_eeprom = nullptr;
    const Settings *m_latest = nullptr; // changed during a save: to be saved next
    uint16_t m_sequence = 0;
    uint8_t m_newestSlot = 0;
    uint8_t m_targetSlot = 0;
    bool m_writing = false;
    uint8_t m_cursor = 0;
    uint8_t m_record[kRecordSize] = {};
};

// CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF).
uint16_t crc16(const uint8_t *data, uint8_t length);

} // namespace controller
