#include "ControllerCore.h"

#include "Flash.h"

#include <string.h>

// [[gnu::noinline]] marks functions that the chip's compiler would otherwise
// copy into each caller, or into main() where the registers are all in use:
// as calls they take less of the firmware's budgeted flash
// (controller/check-size.cmake). Each one was measured on the firmware.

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
// Weights below minus the smaller of 2 × 10^6 kg and 4 × 10^8 divisions are
// not shown as a number (the reply's digits are counted in a 32-bit integer).
constexpr uint8_t kMaxShownKg = 2;
constexpr uint8_t kMaxShownDivisions = 4;
// Zero tracking follows at most half a division a second, up to 2 % of SV01.
constexpr uint16_t kZeroTrackLongestStepMs = 1000;

// The commands without an argument, each ending in NUL, in the order of Command.
const char kCommands[] CONTROLLER_FLASH = "AT\0PV01?\0ST01?\0TARE";
enum Command : uint8_t { kAt, kWeight, kStatus, kTare, kOther = 4 };

Command commandOf(const char *line, uint8_t length)
{
    const char *command = kCommands;
    for (uint8_t n = 0; n < kOther; ++n) {
        uint8_t i = 0;
        // A NUL received in the line must not match the command's end.
        while (i < length && flashChar(command + i) != '\0' && flashChar(command + i) == line[i])
            ++i;
        if (i == length && flashChar(command + i) == '\0')
            return Command(n);
        while (flashChar(command++) != '\0') {
        }
    }
    return kOther;
}

// -limit <= value <= limit, for limit >= 0.
[[gnu::noinline]] bool within(int32_t value, int32_t limit)
{
    return value <= limit && value >= -limit;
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
            m_lineDamaged = true; // too long
        return nullptr;
    }
    // A line with a byte lost may still look like a command, and not the one
    // sent ("SV03=150" arriving as "SV03=50"): it is dropped unanswered, as a
    // line too long is, and the sender's own timeout asks again.
    const char *reply = nullptr;
    if (!m_lineDamaged) {
        useNewSettings();
        checkSensor(nowMs);
        reply = runCommand(nowMs);
    }
    m_lineDamaged = false;
    m_lineLength = 0;
    return reply;
}

const char *ControllerCore::runCommand(uint16_t nowMs)
{
    const char *line = m_line;
    const uint8_t length = m_lineLength;
    const Command command = commandOf(line, length);
    if (command == kAt)
        return replyText(kOkReply);
    if (command == kWeight)
        return replyWeight();
    if (command == kStatus)
        return replyStatus();
    if (command == kTare) {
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
        const Settings before = m_settings;
        storeSetValue(index, line + 5, uint8_t(length - 5));
        if (memcmp(&before, &m_settings, sizeof before) != 0) {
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
    // Each limit is the whole part of the real one, so "at or below -x" is
    // "below minus the whole part" (but for an x that is whole).
    if (m_atRail || m_weight > m_limits[kOverLimit] || m_weight < -m_limits[kMostShown])
        return Range::Over;
    if (m_weight < -m_limits[kUnderZero])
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
    Factor halves(uint32_t(m_weight < 0 ? -m_weight : m_weight));
    halves.multiply(uint32_t(m_settings.capacityKg) * (20u / d.mantissa)); // below 2^20
    halves.multiply(m_settings.mantissas[0]);                              // SV02
    halves.scaleByTen(int16_t(m_settings.exponents[0] - d.exponent - 1));
    halves.scaleByTwo(kUnitKgPowerOfTwo);
    int32_t value = int32_t((uint32_t(halves.wholePart()) + 1) / 2) * int32_t(d.mantissa);
    for (int8_t e = d.exponent; e > 0; --e)
        value *= 10;
    if (m_weight < 0)
        value = -value;
    startReply('P', 'V', '1');
    const uint8_t decimals = uint8_t(d.exponent < 0 ? -d.exponent : 0);
    return finishReply(uint8_t(5 + formatFixed(value, decimals, m_reply + 5)));
}

const char *ControllerCore::replyStatus()
{
    const Range now = range();
    const bool measuring = now == Range::InRange || now == Range::Under;
    startReply('S', 'T', '1');
    m_reply[5] = measuring && m_stable ? 'S' : 'M';
    m_reply[6] = measuring && within(m_weight, m_limits[kQuarterDivision]) ? 'Z' : '-';
    m_reply[7] = flashChar(kRangeLetters + uint8_t(now));
    return finishReply(8);
}

const char *ControllerCore::replySetValue(uint8_t index)
{
    startReply('S', 'V', char('1' + index));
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

// "XY0n=", as every reply with a value begins.
[[gnu::noinline]] void ControllerCore::startReply(char first, char second, char digit)
{
    m_reply[0] = first;
    m_reply[1] = second;
    m_reply[2] = '0';
    m_reply[3] = digit;
    m_reply[4] = '=';
}

[[gnu::noinline]] const char *ControllerCore::finishReply(uint8_t length)
{
    m_reply[length++] = '\r';
    m_reply[length++] = '\n';
    m_reply[length] = '\0';
    return m_reply;
}

void ControllerCore::storeSetValue(uint8_t index, const char *text, uint8_t length)
{
    Decimal value;
    if (!parseDecimal(text, length, &value))
        return;
    if (index == 0 || index == 7) {
        const int32_t number = value.toSmallInteger();
        if (number < 1)
            return;
        if (index == 0)
            m_settings.capacityKg = uint16_t(number);
        else if (number <= Settings::kMotionBandMax)
            m_settings.motionBand = uint8_t(number);
        return;
    }
    if (index == 6) {
        for (uint8_t step = 0; step < Settings::kDivisionSteps; ++step) {
            if (Settings::divisionOfStep(step) == value)
                m_settings.divisionStep = step;
        }
        return;
    }
    if (index != 1 || value.mantissa != 0)
        m_settings.setReal(index, value);
}

[[gnu::noinline]] void ControllerCore::useNewSettings()
{
    if (m_settingsNew) {
        m_settingsNew = false;
        useSettings();
    }
}

int32_t ControllerCore::unitsOf(uint32_t mantissa, int8_t exponent) const
{
    Factor units(mantissa);
    units.divide(m_settings.capacityKg);
    units.divide(m_settings.mantissas[0]); // SV02
    units.scaleByTen(int16_t(exponent - m_settings.exponents[0]));
    units.scaleByTwo(-kUnitKgPowerOfTwo);
    return units.wholePart();
}

void ControllerCore::useSettings()
{
    // Each limit in kg is a whole multiple of the division, of SV01 or of 1,
    // times a power of ten; the division is d = m × 10^e.
    enum Of : uint8_t { kOfDivision, kOfCapacity, kOfOne };
    struct Rule {
        uint8_t times; // 0: SV08
        int8_t power;
        uint8_t of;
    };
    static const Rule kRules[kSetpoints + 2] CONTROLLER_FLASH = {
        {25, -2, kOfDivision},                    // kQuarterDivision
        {5, -1, kOfDivision},                     // kHalfDivision
        {0, 0, kOfDivision},                      // kBand
        {kUnderZeroDivisions, 0, kOfDivision},    // kUnderZero
        {kOverCapacityDivisions, 0, kOfDivision}, // kOverLimit, before SV01 is added
        {kMaxShownDivisions, 8, kOfDivision},     // kMostShown, in divisions...
        {2, -2, kOfCapacity},                     // kZeroLimit: 2 %
        {1, -3, kOfCapacity},                     // kHysteresis: 0.1 %
        {1, 0, kOfCapacity},                      // SV01, for kOverLimit
        {kMaxShownKg, 6, kOfOne},                 // ...and in kg, for kMostShown
    };
    const Decimal d = m_settings.division();
    // The last two rules are parts of others, worked out where the setpoints go.
    int32_t limits[kLimitCount];
    for (uint8_t i = 0; i < kSetpoints + 2; ++i) {
        const Rule &rule = kRules[i];
        uint32_t mantissa = flashByte(&rule.times);
        int8_t exponent = int8_t(flashByte(reinterpret_cast<const uint8_t *>(&rule.power)));
        const uint8_t of = flashByte(&rule.of);
        if (mantissa == 0)
            mantissa = m_settings.motionBand;
        if (of == kOfDivision) {
            mantissa *= d.mantissa;
            exponent = int8_t(exponent + d.exponent);
        } else if (of == kOfCapacity) {
            mantissa *= m_settings.capacityKg;
        }
        limits[i] = unitsOf(mantissa, exponent);
    }
    // Both parts below 2^31, so their sum fits 32 bits unsigned.
    const uint32_t over = uint32_t(limits[kOverLimit]) + uint32_t(limits[kSetpoints]);
    limits[kOverLimit] = over > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(over);
    if (limits[kSetpoints + 1] < limits[kMostShown])
        limits[kMostShown] = limits[kSetpoints + 1];
    for (uint8_t i = 0; i < 4; ++i)
        limits[kSetpoints + i] = unitsOf(m_settings.mantissas[i + 1], m_settings.exponents[i + 1]);
    memcpy(m_limits, limits, sizeof m_limits);
    updateWeight();
}

void ControllerCore::addReading(int32_t raw, uint16_t nowMs)
{
    useNewSettings();
    const uint16_t sincePrevious = uint16_t(nowMs - m_lastReadingMs);
    m_lastReadingMs = nowMs;
    // A sensor found again starts with an empty mean (forgetHistory() when it
    // was lost) and with this reading in place of the old ones.
    if (!m_sensorPresent)
        m_raw[0] = m_raw[1] = raw;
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
    if (!within(step, kFilterRestartCounts))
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
    // Rounded to the nearest count, halves away from zero (unsigned, as the
    // chip's signed division is another routine).
    const uint32_t magnitude = (uint32_t(sum < 0 ? -sum : sum) + m_sampleCount / 2) / m_sampleCount;
    m_filtered = sum < 0 ? -int32_t(magnitude) : int32_t(magnitude);
    updateStability(nowMs);
    // The outputs once, for the weight this reading ends with (their limits
    // take a while to work out on the chip).
    computeWeight();
    trackZero(sincePrevious);
    tareIfStable();
    updateOutputs();
}

void ControllerCore::updateStability(uint16_t nowMs)
{
    // Silent for longer than the window, there is nothing left in it. The
    // slices from before are not emptied: each starts afresh as it begins again,
    // and until all have, the scale is not stable whatever they hold.
    if (m_slicesSeen == 0 || int16_t(nowMs - m_sliceEndMs) >= int16_t(kStableSlices * kSliceMs)) {
        m_slicesSeen = 0;
        m_sliceEndMs = nowMs;
    }
    // Each slice begun since the last reading starts with this reading only:
    // as good as empty, as this reading is in the window anyway.
    while (int16_t(nowMs - m_sliceEndMs) >= 0) {
        m_sliceEndMs = uint16_t(m_sliceEndMs + kSliceMs);
        m_slice = uint8_t((m_slice + 1) % kStableSlices);
        m_sliceMin[m_slice] = m_sliceMax[m_slice] = m_filtered;
        if (m_slicesSeen < kStableSlices)
            ++m_slicesSeen;
    }
    if (m_filtered < m_sliceMin[m_slice])
        m_sliceMin[m_slice] = m_filtered;
    if (m_filtered > m_sliceMax[m_slice])
        m_sliceMax[m_slice] = m_filtered;
    // Over all slices, the one just updated among them.
    int32_t lowest = m_filtered, highest = m_filtered;
    for (uint8_t i = 0; i < kStableSlices; ++i) {
        if (m_sliceMin[i] < lowest)
            lowest = m_sliceMin[i];
        if (m_sliceMax[i] > highest)
            highest = m_sliceMax[i];
    }
    m_stable =
        m_slicesSeen == kStableSlices && (highest - lowest) * kUnitsPerCount <= m_limits[kBand];
}

[[gnu::noinline]] void ControllerCore::forgetHistory()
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
    // Called for a reading off the rails; within half a division of zero is
    // within every range limit too.
    const int32_t half = m_limits[kHalfDivision];
    if (!m_stable || !within(m_weight, half))
        return;
    if (elapsedMs > kZeroTrackLongestStepMs)
        elapsedMs = kZeroTrackLongestStepMs;
    // Half a division a second.
    Factor steps(elapsedMs);
    steps.multiply(uint32_t(half));
    steps.divide(1000);
    const int32_t most = steps.wholePart();
    const int32_t take = m_weight > most ? most : m_weight < -most ? -most : m_weight;
    const int32_t total = m_zero + take;
    if (!within(total, m_limits[kZeroLimit]))
        return; // the drift is more than tracking should hide: it shows
    m_zero = total;
    computeWeight();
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

void ControllerCore::computeWeight()
{
    m_weight = (m_filtered - m_settings.tare) * kUnitsPerCount - m_zero;
}

void ControllerCore::updateWeight()
{
    computeWeight();
    updateOutputs();
}

void ControllerCore::updateOutputs()
{
    const Range now = range();
    uint8_t outputs = 0;
    if (now == Range::InRange || now == Range::Under) {
        // Hysteresis of 0.1 % of the cell's rated load: well above the noise
        // of a settled reading.
        uint8_t bit = 1;
        for (uint8_t i = 0; i < 4; ++i, bit = uint8_t(bit << 1)) {
            // At the setpoint's whole part is at most a unit (1/64 count) early.
            int32_t threshold = m_limits[kSetpoints + i];
            if (m_outputs & bit)
                threshold -= m_limits[kHysteresis];
            if (m_settings.mantissas[i + 1] != 0 && m_weight >= threshold) // 0: off
                outputs |= bit;
        }
    }
    m_outputs = outputs;
}

[[gnu::noinline]] void ControllerCore::checkSensor(uint16_t nowMs)
{
    if (m_sensorPresent && uint16_t(nowMs - m_lastReadingMs) > kSensorTimeoutMs) {
        // m_atRail stays as it was: it counts for nothing without a sensor,
        // and the next reading sets it.
        m_sensorPresent = false;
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
