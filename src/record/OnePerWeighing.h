#pragma once

#include "record/WeightRow.h"

#include <optional>

namespace record {

// One record per weighing, from the rows of a controller that reports its
// status: a weight is kept once the scale is stable with a load on it (more
// than 20 divisions above zero), and then not again until the scale has been
// back within 20 divisions of zero (or below), or has settled at least 20
// divisions away from the weight kept (a second item put on the first).
class OnePerWeighing {
public:
    static constexpr int BandDivisions = 20;

    // Whether the row is the record of a new weighing, the division d in kg.
    // A row without a weight or without a stability is none, but a weight
    // near zero still ends the weighing.
    bool admits(const WeightRow &row, double division);

private:
    std::optional<double> m_kept; // the weight last kept, kg, until the scale is emptied
};

} // namespace record
