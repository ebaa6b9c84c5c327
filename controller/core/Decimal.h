#pragma once

#include <stdint.h>

namespace controller {

// A non-negative real kept as the decimal the user sent: mantissa × 10^exponent,
// at most nine significant digits, with no trailing zeros in the mantissa. It
// echoes back exactly in its shortest form, so a value read back and sent again
// stays the same value.
struct Decimal {
    uint32_t mantissa = 0;
    int8_t exponent = 0;

    bool operator==(const Decimal &other) const
    {
        return mantissa == other.mantissa && exponent == other.exponent;
    }
    bool operator!=(const Decimal &other) const { return !(*this == other); }

    // The integer value, or -1 when it is not an integer in 0..32767.
    int32_t toSmallInteger() const;
};

// The widest real parseDecimal accepts: magnitudes from 1e-20 up to below 1e20.
constexpr int kDecimalMinPower = -20;
constexpr int kDecimalMaxPower = 20;

// Reads a real in the forms the desktop program sends: "12", "1.5", "1,5",
// "2.5E-05", "1.234568E+08", ".5", "+3"; blanks around it are skipped. Beyond
// nine significant digits it rounds. False for an empty or malformed text, a
// negative value (other than zero) or one outside the range above.
bool parseDecimal(const char *text, uint8_t length, Decimal *value);

// Writes the shortest text that reads back as the same value ("0", "1.5",
// "0.000025", "123456800", "1.5E-12"); returns its length, at most
// kDecimalTextMax. No terminating NUL.
constexpr uint8_t kDecimalTextMax = 16;
uint8_t formatDecimal(const Decimal &value, char *out);

// Writes a signed count of units of 10^-decimals (decimals 0..kFixedDecimalsMax),
// e.g. -12345 with 3 as "-12.345"; returns its length (at most kFixedDecimalsMax + 3).
constexpr uint8_t kFixedDecimalsMax = 13;
uint8_t formatFixed(int32_t value, uint8_t decimals, char *out);

} // namespace controller
