#include "record/OnePerWeighing.h"

#include <cmath>

namespace record {

bool OnePerWeighing::admits(const WeightRow &row, double division)
{
    if (!row.weight || !std::isfinite(*row.weight) || !(division > 0))
        return false;
    // Counted in whole divisions: the controller sends its weight rounded to
    // d, and a weight of exactly 20 d must not fall to either side by a float's
    // last bit.
    const double divisions = std::round(*row.weight / division);
    // Under zero the load has gone as surely as at zero: the scale has passed
    // through it between two polls.
    if (divisions <= BandDivisions) {
        m_kept.reset(); // the next load is a new weighing
        return false;
    }
    if (!row.stable.value_or(false))
        return false;
    if (m_kept && std::abs(divisions - std::round(*m_kept / division)) < BandDivisions)
        return false;
    m_kept = *row.weight;
    return true;
}

} // namespace record
