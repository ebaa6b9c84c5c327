#include "ControllerCore.h"

namespace controller {

namespace {

// What "PV01?" gets instead of a weight; the desktop shows it in its status line.
const char kNoSensorReply[] = "ERR: no load cell\r\n";
const char kOverRangeReply[] = "ERR: over range\r\n";
const char kOkReply[] = "OK\r\n";

// 2^22: the counts a cell gives at its rated load with a calibration factor of 1.
constexpr float kCountsAtRatedLoad = 4194304.0f;
// Weights beyond this many kg are not shown as a number.
constexpr float kMaxShownKg = 2000000.0f;

bool same(const char *line, uint8_t length, const char *command)
{
    uint8_t i = 0;
    for (; i < length; ++i) {
        // A NUL received in the line must not match the command's end.
        if (command[i] == '\0' || command[i] != line[i])
            return false;
    }
    return command[i] == '\0';
}

} // namespace

void ControllerCore::begin(Eeprom &eeprom)
{
    m_settings = m_store.load(eeprom);
    useSettings();
}

const char *ControllerCore::receive(uint8_t byte, uint16_t nowMs)
{
    if (byte == '\n')
        return nullptr;
    if (byte != '\r') {
        if (m_lineLength < kLineMax)
            m_line[m_lineLength++] = char(byte);
        else
            m_lineTooLong = true;
        return nullptr;
    }
    const bool tooLong = m_lineTooLong;
    m_lineTooLong = false;
    if (tooLong) {
        m_lineLength = 0;
        return nullptr;
    }
    checkSensor(nowMs);
    const char *reply = runCommand();
    m_lineLength = 0;
    return reply;
}

const char *ControllerCore::runCommand()
{
    const char *line = m_line;
    const uint8_t length = m_lineLength;
    if (same(line, length, "AT"))
        return kOkReply;
    if (same(line, length, "PV01?"))
        return replyWeight();
    if (same(line, length, "TARE")) {
        if (m_sensorPresent && !m_overRange && m_settings.tare != m_filtered) {
            m_settings.tare = m_filtered;
            settingsChanged();
        }
        return nullptr;
    }
    if (length < 5 || line[0] != 'S' || line[1] != 'V' || line[2] != '0' || line[3] < '1' ||
        line[3] > '6')
        return nullptr;
    const uint8_t index = uint8_t(line[3] - '1');
    if (line[4] == '?' && length == 5)
        return replySetValue(index);
    if (line[4] == '=') {
        if (storeSetValue(index, line + 5, uint8_t(length - 5)))
            settingsChanged();
        return replySetValue(index);
    }
    return nullptr;
}

const char *ControllerCore::replyWeight()
{
    if (!m_sensorPresent)
        return kNoSensorReply;
    if (m_overRange)
        return kOverRangeReply;
    const float thousandths = m_weight * 1000.0f;
    if (!(thousandths < kMaxShownKg * 1000.0f && thousandths > -kMaxShownKg * 1000.0f))
        return kOverRangeReply;
    const int32_t rounded = int32_t(thousandths < 0 ? thousandths - 0.5f : thousandths + 0.5f);
    m_reply[0] = 'P';
    m_reply[1] = 'V';
    m_reply[2] = '0';
    m_reply[3] = '1';
    m_reply[4] = '=';
    return finishReply(uint8_t(5 + formatThousandths(rounded, m_reply + 5)));
}

const char *ControllerCore::replySetValue(uint8_t index)
{
    m_reply[0] = 'S';
    m_reply[1] = 'V';
    m_reply[2] = '0';
    m_reply[3] = char('1' + index);
    m_reply[4] = '=';
    const Decimal value = index == 0 ? Decimal{m_settings.capacityKg, 0} : m_settings.real(index);
    return finishReply(uint8_t(5 + formatDecimal(value, m_reply + 5)));
}

const char *ControllerCore::finishReply(uint8_t length)
{
    m_reply[length++] = '\r';
    m_reply[length++] = '\n';
    m_reply[length] = '\0';
    return m_reply;
}

bool ControllerCore::storeSetValue(uint8_t index, const char *text, uint8_t length)
{
    Decimal value;
    if (!parseDecimal(text, length, &value))
        return false;
    if (index == 0) {
        const int32_t capacity = value.toSmallInteger();
        if (capacity < 1 || uint16_t(capacity) == m_settings.capacityKg)
            return false;
        m_settings.capacityKg = uint16_t(capacity);
        return true;
    }
    if ((index == 1 && value.mantissa == 0) || value == m_settings.real(index))
        return false;
    m_settings.setReal(index, value);
    return true;
}

void ControllerCore::settingsChanged()
{
    m_store.save(m_settings);
    useSettings();
}

void ControllerCore::useSettings()
{
    m_scale = float(m_settings.capacityKg) * m_settings.real(1).toFloat() / kCountsAtRatedLoad;
    // 0.1 % of the cell's rated load: well above the noise of a settled reading.
    m_hysteresis = float(m_settings.capacityKg) * 0.001f;
    for (uint8_t i = 0; i < 4; ++i)
        m_setpointKg[i] = m_settings.real(uint8_t(i + 2)).toFloat();
    updateWeight();
}

void ControllerCore::addReading(int32_t raw, uint16_t nowMs)
{
    m_lastReadingMs = nowMs;
    if (raw >= kRailHigh || raw <= kRailLow) {
        // Kept out of the mean, which starts afresh with the next real reading.
        m_overRange = true;
        m_sensorPresent = true;
        m_sampleCount = 0;
        updateOutputs();
        return;
    }
    m_overRange = false;
    // A moving average of the last few readings; a real change of load
    // starts it afresh so the weight follows at once.
    const int32_t step = raw - m_filtered;
    if (!m_sensorPresent || step > kFilterRestartCounts || step < -kFilterRestartCounts)
        m_sampleCount = 0;
    if (m_sampleCount == 0)
        m_sampleNext = 0;
    m_samples[m_sampleNext] = raw;
    m_sampleNext = uint8_t((m_sampleNext + 1) % kFilterLength);
    if (m_sampleCount < kFilterLength)
        ++m_sampleCount;
    int32_t sum = 0;
    for (uint8_t i = 0; i < m_sampleCount; ++i)
        sum += m_samples[i];
    // Rounded to the nearest count, halves away from zero.
    const int32_t half = m_sampleCount / 2;
    m_filtered = (sum + (sum < 0 ? -half : half)) / m_sampleCount;
    m_sensorPresent = true;
    updateWeight();
}

void ControllerCore::updateWeight()
{
    m_weight = float(m_filtered - m_settings.tare) * m_scale;
    updateOutputs();
}

void ControllerCore::updateOutputs()
{
    if (!m_sensorPresent || m_overRange) {
        m_outputs = 0;
        return;
    }
    for (uint8_t i = 0; i < 4; ++i) {
        const uint8_t bit = uint8_t(1u << i);
        const float setpoint = m_setpointKg[i];
        const bool wasOn = m_outputs & bit;
        const bool on = setpoint != 0 && m_weight >= (wasOn ? setpoint - m_hysteresis : setpoint);
        m_outputs = uint8_t(on ? m_outputs | bit : m_outputs & ~bit);
    }
}

void ControllerCore::checkSensor(uint16_t nowMs)
{
    if (m_sensorPresent && uint16_t(nowMs - m_lastReadingMs) > kSensorTimeoutMs) {
        m_sensorPresent = false;
        m_sampleCount = 0;
        updateOutputs();
    }
}

void ControllerCore::service(uint16_t nowMs)
{
    checkSensor(nowMs);
    m_store.service();
}

} // namespace controller
