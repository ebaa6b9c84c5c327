#pragma once

#include <stdint.h>

namespace controller {

// A non-negative real as a 32-bit mantissa times a power of two, worked in
// place: the weight's arithmetic, on a chip without floating point. A few
// steps of multiply and divide by integers and powers of ten take the place of
// the compiler's float routines (about a kilobyte), with more precision: each
// step truncates to 31 bits rather than 24, and products of integers stay
// exact while they fit 31 significant bits.
class Factor {
public:
    explicit Factor(uint32_t integer);

    // Each truncates to 31 bits of precision.
    void multiply(uint32_t by);
    void divide(uint32_t by); // by nonzero
    // × 10^power, a step at a time (exact for whole powers while the product fits).
    void scaleByTen(int16_t power);
    void scaleByTwo(int16_t power) { m_exponent = int16_t(m_exponent + power); }
    // The whole part, capped at INT32_MAX.
    int32_t wholePart() const;

private:
    void normalise();

    uint32_t m_mantissa; // its top bit set, or 0 for zero
    int16_t m_exponent = 0;
};

} // namespace controller
