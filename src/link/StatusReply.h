#pragma once

#include <QString>
#include <optional>

namespace devicelink {

// What the controller says of its weighing in answer to "ST01?". A controller
// that does not know the query, or has not answered it, leaves it unknown.
struct WeighingStatus {
    bool known = false; // the rest holds only when the controller said so
    bool stable = false;
    bool centreOfZero = false; // within a quarter division of zero
    bool overRange = false;
    bool underRange = false;
    bool noCell = false;

    bool operator==(const WeighingStatus &) const = default;
};

// The status an "ST01=" line gives, its three letters: S (stable) or M (in
// motion); Z (centre of zero) or "-"; O (over range), U (under range), E (no
// load cell) or "-". Empty for a line that is not an "ST01=" reply; an
// "ST01=" reply whose letters do not read so gives an unknown status.
std::optional<WeighingStatus> parseStatusReply(const QString &line);

} // namespace devicelink
