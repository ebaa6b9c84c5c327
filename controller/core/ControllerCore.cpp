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

// A cell gives 2^22 counts at its rated load with a calibration factor of 1,
// so a unit (2^-6 counts) is SV01 × SV02 × 2^-28 kg.
constexpr int16_t kUnitKgPowerOfTwo = -28;
static_assert(ControllerCore::kUnitsPerCount == 64, "a unit is 2^-6 counts");
// Weights below minus the smaller of these are not shown as a number (the
// reply's digits are counted in a 32-bit integer).
constexpr Decimal kMaxShownKg = {2, 6};
constexpr Decimal kMaxShownDivisions = {4, 8};
// Zero tracking follows at most half a division a second, up to 2 % of SV01.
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
    useNewSettings();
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
        if (storeSetValue(index, line + 5, uint8_t(length - 5))) {
            m_store.save(m_settings);
            // Worked out once the reply is on its way (see useNewSettings()).
            m_settingsNew = true;
        }
        return replySetValue(index);
    }
    return nullptr;
}

ControllerCore::Range ControllerCore::range() const
{
    if (!m_sensorPresent)
        return Range::NoSensor;
    if (m_atRail || m_weight > m_overLimit || m_weight <= m_lowestShown)
        return Range::Over;
    if (m_weight < m_underLimit)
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
    // division's decimals: d = 1, 2 or 5 × 10^e. Counted in half divisions,
    // 2/d of them to the kg: 2/1, 2/2, 2/5 are 20, 10, 4 tenths, exact for
    // the divisions below 10 kg.
    const Decimal d = m_settings.division();
    const Decimal factor = m_settings.real(1);
    Factor halves(uint32_t(m_weight < 0 ? -m_weight : m_weight));
    halves.multiply(m_settings.capacityKg);
    halves.multiply(factor.mantissa);
    halves.multiply(20u / d.mantissa);
    halves.scaleByTen(int16_t(factor.exponent - d.exponent - 1));
    halves.scaleByTwo(kUnitKgPowerOfTwo);
    int32_t value = int32_t((uint32_t(halves.wholePart()) + 1) / 2) * int32_t(d.mantissa);
    for (int8_t e = d.exponent; e > 0; --e)
        value *= 10;
    if (m_weight < 0)
        value = -value;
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
    m_reply[0] = 'S';
    m_reply[1] = 'T';
    m_reply[2] = '0';
    m_reply[3] = '1';
    m_reply[4] = '=';
    m_reply[5] = measuring && m_stable ? 'S' : 'M';
    m_reply[6] =
        measuring && m_weight <= m_quarterDivision && m_weight >= -m_quarterDivision ? 'Z' : '-';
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

void ControllerCore::useNewSettings()
{
    if (m_settingsNew) {
        m_settingsNew = false;
        useSettings();
    }
}

int32_t ControllerCore::unitsOf(const Decimal &kg) const
{
    const Decimal factor = m_settings.real(1);
    Factor units(kg.mantissa);
    units.divide(m_settings.capacityKg);
    units.divide(factor.mantissa);
    units.scaleByTen(int16_t(kg.exponent - factor.exponent));
    units.scaleByTwo(-kUnitKgPowerOfTwo);
    return units.wholePart();
}

void ControllerCore::useSettings()
{
    const uint16_t capacity = m_settings.capacityKg;
    // The division and the limits in kg as decimals: d = m × 10^e.
    const Decimal d = m_settings.division();
    const uint8_t m = uint8_t(d.mantissa);
    const int8_t e = d.exponent;
    m_quarterDivision = unitsOf({25u * m, int8_t(e - 2)});
    m_halfDivision = unitsOf({5u * m, int8_t(e - 1)});
    m_band = unitsOf({uint32_t(m_settings.motionBand) * m, e});
    // Both parts below 2^31, so their sum fits 32 bits unsigned.
    const uint32_t over = uint32_t(unitsOf({capacity, 0})) +
                          uint32_t(unitsOf({uint32_t(kOverCapacityDivisions) * m, e}));
    m_overLimit = over > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(over);
    const int32_t mostShownDivisions =
        unitsOf({kMaxShownDivisions.mantissa * m, int8_t(e + kMaxShownDivisions.exponent)});
    const int32_t mostShownKg = unitsOf(kMaxShownKg);
    m_lowestShown = -(mostShownDivisions < mostShownKg ? mostShownDivisions : mostShownKg);
    m_underLimit = -unitsOf({uint32_t(kUnderZeroDivisions) * m, e});
    m_zeroLimit = unitsOf({2u * capacity, -2}); // 2 %
    m_hysteresis = unitsOf({capacity, -3});     // 0.1 %, see updateOutputs()
    updateWeight();
}

void ControllerCore::addReading(int32_t raw, uint16_t nowMs)
{
    useNewSettings();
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
    m_stable = m_slicesSeen == kStableSlices && (highest - lowest) * kUnitsPerCount <= m_band;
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
    const int32_t half = m_halfDivision;
    if (!m_stable || range() != Range::InRange || !(m_weight < half) || !(m_weight > -half))
        return;
    if (elapsedMs > kZeroTrackLongestStepMs)
        elapsedMs = kZeroTrackLongestStepMs;
    // Half a division a second; the product fits 31 bits below 2^21, and above
    // it the thousandth is exact to 0.05 %.
    const int32_t most = half < (int32_t(1) << 21) ? half * int32_t(elapsedMs) / 1000
                                                   : half / 1000 * int32_t(elapsedMs);
    const int32_t take = m_weight > most ? most : m_weight < -most ? -most : m_weight;
    const int32_t total = m_zero + take;
    if (total > m_zeroLimit || total < -m_zeroLimit)
        return; // the drift is more than tracking should hide: it shows
    m_zero = total;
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
    m_zero = 0;
    if (m_settings.tare != m_filtered) {
        m_settings.tare = m_filtered;
        m_store.save(m_settings);
    }
    updateWeight();
}

void ControllerCore::updateWeight()
{
    m_weight = (m_filtered - m_settings.tare) * kUnitsPerCount - m_zero;
    updateOutputs();
}

void ControllerCore::updateOutputs()
{
    const Range now = range();
    if (now != Range::InRange && now != Range::Under) {
        m_outputs = 0;
        return;
    }
    // Hysteresis of 0.1 % of the cell's rated load: well above the noise of a
    // settled reading.
    for (uint8_t i = 0; i < 4; ++i) {
        const uint8_t bit = uint8_t(1u << i);
        const Decimal setpointKg = m_settings.real(uint8_t(i + 2));
        const bool wasOn = m_outputs & bit;
        const int32_t setpoint = unitsOf(setpointKg);
        const bool on =
            setpointKg.mantissa != 0 && m_weight >= (wasOn ? setpoint - m_hysteresis : setpoint);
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
    useNewSettings();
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

double ControllerCore::weight() const
{
    const Decimal factor = m_settings.real(1);
    double kg = double(m_weight) * m_settings.capacityKg * factor.mantissa;
    for (int8_t e = factor.exponent; e > 0; --e)
        kg *= 10;
    for (int8_t e = factor.exponent; e < 0; ++e)
        kg /= 10;
    for (int16_t e = kUnitKgPowerOfTwo; e < 0; ++e)
        kg /= 2;
    return kg;
}

} // namespace controller
