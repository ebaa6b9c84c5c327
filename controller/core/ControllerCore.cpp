#include "ControllerCore.h"

#include "Flash.h"

namespace controller {

namespace {

// What "PV01?" gets instead of a weight; the desktop shows it in its status line.
const char kNoSensorReply[] CONTROLLER_FLASH = "ERR: no load cell\r\n";
const char kOverRangeReply[] CONTROLLER_FLASH = "ERR: over range\r\n";
const char kInMotionReply[] CONTROLLER_FLASH = "ERR: in motion\r\n";
const char kOkReply[] CONTROLLER_FLASH = "OK\r\n";
// "ST01?"'s third letter for each Range.
const char kRangeLetters[] CONTROLLER_FLASH = "-UOE";

// 2^-22: a cell gives 2^22 counts at its rated load with a calibration factor of 1.
constexpr float kRatedLoadPerCount = 1.0f / 4194304.0f;
// Weights beyond this many kg, or this many divisions, are not shown as a number
// (the reply's digits are counted in a 32-bit integer).
constexpr float kMaxShownKg = 2000000.0f;
constexpr float kMaxShownDivisions = 400000000.0f;
// Zero tracking follows at most half a division a second, up to 2 % of SV01.
constexpr float kZeroTrackDivisionsPerMs = 0.0005f;
constexpr float kZeroTrackShareOfCapacity = 0.02f;
constexpr uint16_t kZeroTrackLongestStepMs = 1000;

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

int32_t median(int32_t a, int32_t b, int32_t c)
{
    if (a > b) {
        const int32_t t = a;
        a = b;
        b = t;
    }
    // a <= b: the median is b unless c is below it.
    return c >= b ? b : (c > a ? c : a);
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
    // A line with a byte lost may still look like a command, and not the one
    // sent ("SV03=150" arriving as "SV03=50"): it is dropped unanswered, as a
    // line too long is, and the sender's own timeout asks again.
    const bool discard = m_lineTooLong || m_lineDamaged;
    m_lineTooLong = false;
    m_lineDamaged = false;
    if (discard) {
        m_lineLength = 0;
        return nullptr;
    }
    checkSensor(nowMs);
    const char *reply = runCommand(nowMs);
    m_lineLength = 0;
    return reply;
}

const char *ControllerCore::runCommand(uint16_t nowMs)
{
    const char *line = m_line;
    const uint8_t length = m_lineLength;
    if (same(line, length, "AT"))
        return replyText(kOkReply);
    if (same(line, length, "PV01?"))
        return replyWeight();
    if (same(line, length, "ST01?"))
        return replyStatus();
    if (same(line, length, "TARE")) {
        // A second TARE while one waits shares its wait and its outcome.
        if (!m_tareWaiting) {
            m_tareWaiting = true;
            m_tareAskedMs = nowMs;
            tareIfStable();
        }
        return nullptr;
    }
    if (length < 5 || line[0] != 'S' || line[1] != 'V' || line[2] != '0' || line[3] < '1' ||
        line[3] > '8')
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

ControllerCore::Range ControllerCore::range() const
{
    if (!m_sensorPresent)
        return Range::NoSensor;
    // Written so that a weight that is not a number is over range too.
    if (m_atRail || !(m_weight <= m_overLimitKg) || !(m_weight > m_lowestShownKg))
        return Range::Over;
    if (m_weight < -float(kUnderZeroDivisions) * m_divisionKg)
        return Range::Under;
    return Range::InRange;
}

const char *ControllerCore::replyWeight()
{
    const Range now = range();
    if (now == Range::NoSensor)
        return replyText(kNoSensorReply);
    if (now == Range::Over)
        return replyText(kOverRangeReply);
    // The weight in whole divisions, halves away from zero, written with the
    // division's decimals: d = 1, 2 or 5 × 10^e.
    const Decimal d = m_settings.division();
    // 1/d without a division (the chip has no divider, and its routine is
    // large): 1/1, 1/2, 1/5 are 10, 5, 2 tenths.
    const float divisions =
        m_weight * Decimal{uint32_t(10 / d.mantissa), int8_t(-d.exponent - 1)}.toFloat();
    int32_t value =
        int32_t(divisions < 0 ? divisions - 0.5f : divisions + 0.5f) * int32_t(d.mantissa);
    for (int8_t e = d.exponent; e > 0; --e)
        value *= 10;
    m_reply[0] = 'P';
    m_reply[1] = 'V';
    m_reply[2] = '0';
    m_reply[3] = '1';
    m_reply[4] = '=';
    const uint8_t decimals = uint8_t(d.exponent < 0 ? -d.exponent : 0);
    return finishReply(uint8_t(5 + formatFixed(value, decimals, m_reply + 5)));
}

const char *ControllerCore::replyStatus()
{
    const Range now = range();
    const bool measuring = now == Range::InRange || now == Range::Under;
    const float quarter = m_divisionKg * 0.25f;
    m_reply[0] = 'S';
    m_reply[1] = 'T';
    m_reply[2] = '0';
    m_reply[3] = '1';
    m_reply[4] = '=';
    m_reply[5] = measuring && m_stable ? 'S' : 'M';
    m_reply[6] = measuring && m_weight <= quarter && m_weight >= -quarter ? 'Z' : '-';
    m_reply[7] = flashChar(kRangeLetters + uint8_t(now));
    return finishReply(8);
}

const char *ControllerCore::replySetValue(uint8_t index)
{
    m_reply[0] = 'S';
    m_reply[1] = 'V';
    m_reply[2] = '0';
    m_reply[3] = char('1' + index);
    m_reply[4] = '=';
    Decimal value;
    if (index == 0)
        value = Decimal{m_settings.capacityKg, 0};
    else if (index == 6)
        value = m_settings.division();
    else if (index == 7)
        value = Decimal{m_settings.motionBand, 0};
    else
        value = m_settings.real(index);
    return finishReply(uint8_t(5 + formatDecimal(value, m_reply + 5)));
}

const char *ControllerCore::replyText(const char *flashText)
{
    uint8_t i = 0;
    while ((m_reply[i] = flashChar(flashText + i)) != '\0')
        ++i;
    return m_reply;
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
    if (index == 0 || index == 7) {
        const int32_t number = value.toSmallInteger();
        if (index == 0) {
            if (number < 1 || uint16_t(number) == m_settings.capacityKg)
                return false;
            m_settings.capacityKg = uint16_t(number);
        } else {
            if (number < 1 || number > Settings::kMotionBandMax || number == m_settings.motionBand)
                return false;
            m_settings.motionBand = uint8_t(number);
        }
        return true;
    }
    if (index == 6) {
        for (uint8_t step = 0; step < Settings::kDivisionSteps; ++step) {
            if (Settings::divisionOfStep(step) == value) {
                if (step == m_settings.divisionStep)
                    return false;
                m_settings.divisionStep = step;
                return true;
            }
        }
        return false;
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
    const float capacity = float(m_settings.capacityKg);
    m_scale = capacity * m_settings.real(1).toFloat() * kRatedLoadPerCount;
    m_divisionKg = m_settings.division().toFloat();
    m_bandKg = float(m_settings.motionBand) * m_divisionKg;
    m_overLimitKg = capacity + float(kOverCapacityDivisions) * m_divisionKg;
    const float mostShownKg = kMaxShownDivisions * m_divisionKg;
    m_lowestShownKg = -(mostShownKg < kMaxShownKg ? mostShownKg : kMaxShownKg);
    m_zeroLimitKg = capacity * kZeroTrackShareOfCapacity;
    updateWeight();
}

void ControllerCore::addReading(int32_t raw, uint16_t nowMs)
{
    const uint16_t sincePrevious = uint16_t(nowMs - m_lastReadingMs);
    m_lastReadingMs = nowMs;
    if (!m_sensorPresent) {
        m_raw[0] = m_raw[1] = raw;
        m_sampleCount = 0;
    }
    m_sensorPresent = true;
    // The median of the last three readings: one odd sample of any size (a
    // knock, a glitch on the wire, a rail) never reaches the mean, while a
    // real change of load shows from its second reading.
    const int32_t reading = median(m_raw[0], m_raw[1], raw);
    m_raw[0] = m_raw[1];
    m_raw[1] = raw;
    if (reading >= kRailHigh || reading <= kRailLow) {
        // Kept out of the mean, which starts afresh with the next real reading.
        m_atRail = true;
        forgetHistory();
        updateOutputs();
        return;
    }
    m_atRail = false;
    // A moving average of the last few readings; a real change of load
    // starts it afresh so the weight follows at once.
    const int32_t step = reading - m_filtered;
    if (step > kFilterRestartCounts || step < -kFilterRestartCounts)
        m_sampleCount = 0;
    if (m_sampleCount == 0)
        m_sampleNext = 0;
    m_samples[m_sampleNext] = reading;
    m_sampleNext = uint8_t((m_sampleNext + 1) % kFilterLength);
    if (m_sampleCount < kFilterLength)
        ++m_sampleCount;
    int32_t sum = 0;
    for (uint8_t i = 0; i < m_sampleCount; ++i)
        sum += m_samples[i];
    // Rounded to the nearest count, halves away from zero.
    const int32_t half = m_sampleCount / 2;
    m_filtered = (sum + (sum < 0 ? -half : half)) / m_sampleCount;
    updateStability(nowMs);
    updateWeight();
    trackZero(sincePrevious);
    tareIfStable();
}

void ControllerCore::updateStability(uint16_t nowMs)
{
    // Silent for longer than the window, there is nothing left in it.
    if (m_slicesSeen == 0 || int16_t(nowMs - m_sliceEndMs) >= int16_t(kStableSlices * kSliceMs)) {
        m_slicesSeen = 0;
        m_sliceEndMs = nowMs;
    }
    // Each slice begun since the last reading starts empty (its min above its max).
    while (int16_t(nowMs - m_sliceEndMs) >= 0) {
        m_sliceEndMs = uint16_t(m_sliceEndMs + kSliceMs);
        m_slice = uint8_t((m_slice + 1) % kStableSlices);
        m_sliceMin[m_slice] = kRailHigh;
        m_sliceMax[m_slice] = kRailLow;
        if (m_slicesSeen < kStableSlices)
            ++m_slicesSeen;
    }
    if (m_filtered < m_sliceMin[m_slice])
        m_sliceMin[m_slice] = m_filtered;
    if (m_filtered > m_sliceMax[m_slice])
        m_sliceMax[m_slice] = m_filtered;
    // Over the slices seen since the history began, newest first.
    int32_t lowest = m_filtered, highest = m_filtered;
    uint8_t slice = m_slice;
    for (uint8_t n = m_slicesSeen; n != 0; --n) {
        if (m_sliceMin[slice] < lowest)
            lowest = m_sliceMin[slice];
        if (m_sliceMax[slice] > highest)
            highest = m_sliceMax[slice];
        slice = uint8_t((slice + kStableSlices - 1) % kStableSlices);
    }
    m_stable = m_slicesSeen == kStableSlices && float(highest - lowest) * m_scale <= m_bandKg;
}

void ControllerCore::forgetHistory()
{
    m_sampleCount = 0;
    m_slicesSeen = 0;
    m_stable = false;
}

// An empty scale drifts (temperature, creep); while it is stable and within
// half a division of zero, the drift is taken up a little at a time. A load
// is never followed: it is further from zero, or it moved the scale.
void ControllerCore::trackZero(uint16_t elapsedMs)
{
    const float halfDivision = m_divisionKg * 0.5f;
    if (!m_stable || range() != Range::InRange || !(m_weight < halfDivision) ||
        !(m_weight > -halfDivision))
        return;
    if (elapsedMs > kZeroTrackLongestStepMs)
        elapsedMs = kZeroTrackLongestStepMs;
    const float most = m_divisionKg * kZeroTrackDivisionsPerMs * float(elapsedMs);
    float take = m_weight > most ? most : m_weight < -most ? -most : m_weight;
    const float total = m_zeroKg + take;
    if (total > m_zeroLimitKg || total < -m_zeroLimitKg)
        return; // the drift is more than tracking should hide: it shows
    m_zeroKg = total;
    updateWeight();
}

void ControllerCore::tareIfStable()
{
    if (!m_tareWaiting || !m_stable)
        return;
    const Range now = range();
    if (now != Range::InRange && now != Range::Under)
        return;
    m_tareWaiting = false;
    m_zeroKg = 0;
    if (m_settings.tare != m_filtered) {
        m_settings.tare = m_filtered;
        settingsChanged();
    } else {
        updateWeight();
    }
}

void ControllerCore::updateWeight()
{
    m_weight = float(m_filtered - m_settings.tare) * m_scale - m_zeroKg;
    updateOutputs();
}

void ControllerCore::updateOutputs()
{
    const Range now = range();
    if (now != Range::InRange && now != Range::Under) {
        m_outputs = 0;
        return;
    }
    // 0.1 % of the cell's rated load: well above the noise of a settled reading.
    const float hysteresis = float(m_settings.capacityKg) * 0.001f;
    for (uint8_t i = 0; i < 4; ++i) {
        const uint8_t bit = uint8_t(1u << i);
        const float setpoint = m_settings.real(uint8_t(i + 2)).toFloat();
        const bool wasOn = m_outputs & bit;
        const bool on = setpoint != 0 && m_weight >= (wasOn ? setpoint - hysteresis : setpoint);
        m_outputs = uint8_t(on ? m_outputs | bit : m_outputs & ~bit);
    }
}

void ControllerCore::checkSensor(uint16_t nowMs)
{
    if (m_sensorPresent && uint16_t(nowMs - m_lastReadingMs) > kSensorTimeoutMs) {
        m_sensorPresent = false;
        m_atRail = false;
        forgetHistory();
        updateOutputs();
    }
}

void ControllerCore::service(uint16_t nowMs)
{
    checkSensor(nowMs);
    if (m_tareWaiting && uint16_t(nowMs - m_tareAskedMs) >= kTareWaitMs) {
        m_tareWaiting = false;
        const Range now = range();
        m_lateReply = now == Range::NoSensor ? kNoSensorReply
                      : now == Range::Over   ? kOverRangeReply
                                             : kInMotionReply;
    }
    m_store.service();
}

const char *ControllerCore::takeLateReply()
{
    const char *late = m_lateReply;
    m_lateReply = nullptr;
    return late ? replyText(late) : nullptr;
}

} // namespace controller
