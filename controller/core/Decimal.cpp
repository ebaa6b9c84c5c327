#include "Decimal.h"

// [[gnu::noinline]]: smaller firmware, see ControllerCore.cpp.

namespace controller {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

[[gnu::noinline]] uint8_t digitCount(uint32_t n)
{
    uint8_t count = 1;
    while (n >= 10) {
        n /= 10;
        ++count;
    }
    return count;
}

} // namespace

int32_t Decimal::toSmallInteger() const
{
    if (exponent < 0)
        return -1;
    uint32_t value = mantissa;
    for (int8_t e = exponent; e > 0; --e) {
        if (value > 32767)
            return -1;
        value *= 10;
    }
    return value > 32767 ? -1 : int32_t(value);
}

bool parseDecimal(const char *text, uint8_t length, Decimal *value)
{
    // By pointer, which the chip steps through more cheaply than by index.
    const char *end = text + length;
    while (text < end && *text == ' ')
        ++text;
    while (end > text && end[-1] == ' ')
        --end;

    bool negative = false;
    if (text < end && (*text == '+' || *text == '-'))
        negative = *text++ == '-';

    const char *digitsStart = text;
    uint32_t mantissa = 0;
    int16_t exponent = 0;
    uint8_t significant = 0; // all of them, the dropped ones too
    bool roundUp = false;
    bool afterPoint = false;
    for (; text < end; ++text) {
        const char c = *text;
        if ((c == '.' || c == ',') && !afterPoint) {
            afterPoint = true;
            continue;
        }
        if (!isDigit(c))
            break;
        const uint8_t digit = uint8_t(c - '0');
        if (mantissa == 0 && digit == 0) {
            exponent -= afterPoint; // a leading zero only moves the point
            continue;
        }
        if (significant < 9) {
            mantissa = mantissa * 10 + digit;
            exponent -= afterPoint;
        } else {
            // Beyond nine digits the first one dropped rounds.
            if (significant == 9)
                roundUp = digit >= 5;
            exponent += !afterPoint;
        }
        ++significant;
    }
    // At least one digit, not just a point.
    if (text - digitsStart <= afterPoint)
        return false;

    if (text < end && (*text == 'E' || *text == 'e')) {
        ++text;
        bool negativePower = false;
        if (text < end && (*text == '+' || *text == '-'))
            negativePower = *text++ == '-';
        if (text == end || !isDigit(*text))
            return false;
        int16_t power = 0;
        for (; text < end && isDigit(*text); ++text) {
            if (power < 1000)
                power = int16_t(power * 10 + (*text - '0'));
        }
        exponent = int16_t(exponent + (negativePower ? -power : power));
    }
    if (text != end)
        return false;

    // Rounding up to 10^9 leaves trailing zeros, which go below.
    mantissa += roundUp;
    if (mantissa == 0) {
        *value = Decimal{};
        return true;
    }
    if (negative)
        return false;
    while (mantissa % 10 == 0) {
        mantissa /= 10;
        ++exponent;
    }
    // The value lies in [10^(top-1), 10^top).
    const int16_t top = int16_t(exponent + digitCount(mantissa));
    if (top - 1 < kDecimalMinPower || top > kDecimalMaxPower)
        return false;
    value->mantissa = mantissa;
    value->exponent = int8_t(exponent);
    return true;
}

uint8_t formatDecimal(const Decimal &value, char *out)
{
    // Every form is the mantissa's digits with a point somewhere: whole numbers
    // get zeros after them, small ones zeros before, the rest a power of ten.
    const uint8_t count = digitCount(value.mantissa);
    int8_t exponent = value.exponent;
    const int8_t point = int8_t(count + exponent); // digits before the decimal point
    const bool plain = value.mantissa == 0 || (exponent >= 0 ? point <= 12 : point > -5);
    uint8_t decimals = uint8_t(count - 1);
    if (plain)
        decimals = uint8_t(exponent < 0 && value.mantissa != 0 ? -exponent : 0);
    uint8_t n = formatFixed(int32_t(value.mantissa), decimals, out);
    if (plain) {
        for (; exponent > 0; --exponent)
            out[n++] = '0';
        return n;
    }
    const int8_t power = int8_t(point - 1);
    out[n++] = 'E';
    out[n++] = power < 0 ? '-' : '+';
    const uint8_t magnitude = uint8_t(power < 0 ? -power : power);
    out[n++] = char('0' + magnitude / 10);
    out[n++] = char('0' + magnitude % 10);
    return n;
}

// Counts the digits first, then writes them from the last back: 20 bytes of
// flash less than a buffer to reverse, for about 0.1 ms more on the chip (the
// count's divisions by ten) before "PV01=" goes out.
uint8_t formatFixed(int32_t value, uint8_t decimals, char *out)
{
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    uint8_t digits = digitCount(magnitude);
    if (digits <= decimals)
        digits = uint8_t(decimals + 1); // "0.05", not ".05"
    const uint8_t length = uint8_t((value < 0) + digits + (decimals != 0));
    out[0] = '-'; // written over by the digits when not negative
    // From the last digit back.
    char *at = out + length;
    for (uint8_t i = 0; i < digits; ++i) {
        if (i == decimals && decimals != 0)
            *--at = '.';
        *--at = char('0' + magnitude % 10);
        magnitude /= 10;
    }
    return length;
}

} // namespace controller
