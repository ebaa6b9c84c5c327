#include "Settings.h"

#include <string.h>

// [[gnu::noinline]]: smaller firmware, see ControllerCore.cpp.

namespace controller {

namespace {

// Record layout, little-endian: marker, sequence, Settings as in memory, and a
// CRC over everything before it. The first form's marker says a copy holds only
// the fields that existed before the division.
constexpr uint8_t kFirstFormMarker = 0x4B;
constexpr uint8_t kMarker = 0x4C;
constexpr uint8_t kCrcAt = SettingsStore::kRecordSize - 2;

// A looser test than parseDecimal's range, enough to keep a copy's values
// printable and finite.
bool validReal(const Decimal &d)
{
    return d.mantissa < 1000000000 && d.exponent >= kDecimalMinPower - 9 &&
           d.exponent <= kDecimalMaxPower;
}

} // namespace

uint16_t crc16(const uint8_t *data, uint8_t length)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t i = 0; i < length; ++i) {
        crc ^= uint16_t(data[i]) << 8;
        for (uint8_t bit = 0; bit < 8; ++bit)
            crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

bool Settings::valid() const
{
    // The tare is a reading, so it fits the sensor's 24 bits.
    if (capacityKg < 1 || capacityKg > 32767 || mantissas[0] == 0 || tare < -8388608 ||
        tare > 8388607)
        return false;
    for (uint8_t i = 1; i <= 5; ++i) {
        if (!validReal(real(i)))
            return false;
    }
    return divisionStep < kDivisionSteps && motionBand >= 1 && motionBand <= kMotionBandMax;
}

bool SettingsStore::readSlot(uint8_t slot, uint16_t *sequence, Settings *settings)
{
    const uint8_t marker = m_eeprom->read(uint16_t(slot * kSlotSize));
    if (marker != kMarker && marker != kFirstFormMarker)
        return false;
    const uint8_t size = marker == kMarker ? kRecordSize : kFirstFormRecordSize;
    const uint8_t crcAt = uint8_t(size - 2);
    for (uint8_t i = 0; i < size; ++i)
        m_record[i] = m_eeprom->read(uint16_t(slot * kSlotSize + i));
    const uint16_t crc = uint16_t(m_record[crcAt] | m_record[crcAt + 1] << 8);
    if (crc != crc16(m_record, crcAt))
        return false;
    *sequence = uint16_t(m_record[1] | m_record[2] << 8);
    memcpy(settings, m_record + 3, uint8_t(crcAt - 3));
    if (marker == kFirstFormMarker)
        settings->setNewFieldsToDefaults();
    return settings->valid();
}

[[gnu::noinline]] Settings SettingsStore::load(Eeprom &eeprom)
{
    m_eeprom = &eeprom;
    m_writing = false;
    m_latest = nullptr;
    // The first save of a blank store goes to slot 0.
    m_sequence = 0;
    m_newestSlot = kSlotCount - 1;
    Settings newest = Settings::defaults();
    bool found = false;
    for (uint8_t slot = 0; slot < kSlotCount; ++slot) {
        uint16_t sequence;
        Settings copy;
        // The sequence wraps; of two intact copies the one counted after the other is newer.
        if (readSlot(slot, &sequence, &copy) && (!found || int16_t(sequence - m_sequence) > 0)) {
            found = true;
            m_sequence = sequence;
            m_newestSlot = slot;
            newest = copy;
        }
    }
    return newest;
}

[[gnu::noinline]] void SettingsStore::save(const Settings &settings)
{
    if (m_writing)
        m_latest = &settings;
    else
        startWrite(settings);
}

void SettingsStore::startWrite(const Settings &settings)
{
    ++m_sequence;
    m_targetSlot = uint8_t((m_newestSlot + 1) % kSlotCount);
    m_record[0] = kMarker;
    m_record[1] = uint8_t(m_sequence);
    m_record[2] = uint8_t(m_sequence >> 8);
    memcpy(m_record + 3, &settings, sizeof(Settings));
    const uint16_t crc = crc16(m_record, kCrcAt);
    m_record[kCrcAt] = uint8_t(crc);
    m_record[kCrcAt + 1] = uint8_t(crc >> 8);
    m_cursor = 0;
    m_writing = true;
}

void SettingsStore::service()
{
    if (m_writing) {
        if (m_eeprom->busy())
            return;
        // Each write wears the cell, so a byte already right is left alone.
        while (m_cursor < kRecordSize) {
            const uint16_t at = targetAddress();
            const uint8_t byte = m_record[m_cursor++];
            if (m_eeprom->read(at) != byte) {
                m_eeprom->write(at, byte);
                break;
            }
        }
        if (m_cursor == kRecordSize) {
            m_writing = false;
            m_newestSlot = m_targetSlot;
        }
        return;
    }
    if (m_latest) {
        const Settings *latest = m_latest;
        m_latest = nullptr;
        startWrite(*latest);
    }
}

} // namespace controller
