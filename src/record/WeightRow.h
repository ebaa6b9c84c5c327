#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace record {

// One answer to a weight poll, as every output of the program keeps it: the
// CSV record, the headless rows, the trend and the broker.
struct WeightRow {
    // In UTC, as the clock gives it: the local time costs a look at the
    // system's time zone, and only the outputs that write it need it.
    QDateTime time;
    // Empty when the answer held no weight: a reply without a number, or a
    // fault the controller reported instead. Never stored as 0 kg.
    std::optional<double> weight;
    QString reply; // the line as it came
    // Whether the controller reported the scale stable with this answer;
    // empty when it reports no status.
    std::optional<bool> stable = std::nullopt;
};

} // namespace record
