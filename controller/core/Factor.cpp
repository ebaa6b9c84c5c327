#include "Factor.h"

namespace controller {

namespace {

constexpr uint32_t kTopBit = 0x80000000u;

} // namespace

Factor::Factor(uint32_t integer) : m_mantissa(integer)
{
    normalise();
}

void Factor::normalise()
{
    while (m_mantissa != 0 && !(m_mantissa & kTopBit)) {
        m_mantissa <<= 1;
        --m_exponent;
    }
}

// Both loops work on 31 of the mantissa's bits so that no sum carries out of
// 32: short on the chip, which would otherwise call the library's 64-bit
// routines.
void Factor::multiply(uint32_t by)
{
    while (by != 0 && !(by & kTopBit)) {
        by <<= 1;
        --m_exponent;
    }
    // The high word of the product, by shift and add: the low word only ever
    // shifts out.
    const uint32_t half = m_mantissa >> 1;
    uint32_t high = 0;
    for (uint8_t bit = 0; bit < 32; ++bit) {
        if (by & 1)
            high += half;
        by >>= 1;
        high >>= 1;
    }
    m_mantissa = high;
    m_exponent = int16_t(m_exponent + 33);
    normalise();
}

void Factor::divide(uint32_t by)
{
    while (!(by & kTopBit)) {
        by <<= 1;
        ++m_exponent;
    }
    // Long division, a bit at a time: (mantissa / 4) × 2^32 / (by / 2),
    // which puts the quotient in [2^30, 2^32).
    const uint32_t divisor = by >> 1;
    uint32_t remainder = m_mantissa >> 2;
    uint32_t quotient = 0;
    for (uint8_t bit = 0; bit < 32; ++bit) {
        remainder <<= 1;
        quotient <<= 1;
        if (remainder >= divisor) {
            remainder -= divisor;
            quotient |= 1;
        }
    }
    m_mantissa = quotient;
    m_exponent = int16_t(m_exponent - 31);
    normalise();
}

void Factor::scaleByTen(int16_t power)
{
    // Up to 10^9 a step, which fits 32 bits: one or two steps for any power
    // the controller uses, as a reply waits for them.
    while (power != 0) {
        const uint8_t step = uint8_t(power > 9 ? 9 : power < -9 ? 9 : power < 0 ? -power : power);
        uint32_t ten = 1;
        for (uint8_t i = 0; i < step; ++i)
            ten *= 10;
        if (power > 0) {
            multiply(ten);
            power = int16_t(power - step);
        } else {
            divide(ten);
            power = int16_t(power + step);
        }
    }
}

int32_t Factor::wholePart() const
{
    if (m_mantissa == 0 || m_exponent < -31)
        return 0;
    if (m_exponent >= 0)
        return INT32_MAX;
    return int32_t(m_mantissa >> -m_exponent);
}

} // namespace controller
