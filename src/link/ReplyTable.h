#pragma once

#include <QString>
#include <optional>

namespace devicelink {

// The controller's value replies: "PV01=" for the weight, "SV01=".."SV06=" for
// the six set values, and "SV07=" (the division) and "SV08=" (the motion band)
// from a controller that reports its weighing status.
struct ValueReply {
    enum Target {
        Weight,
        SetValue1,
        SetValue2,
        SetValue3,
        SetValue4,
        SetValue5,
        SetValue6,
        SetValue7,
        SetValue8
    };
    Target target;
    QString shown;  // the value as the window shows it
    double value;   // the number shown, in single precision (infinite when it overflows)
    bool hasNumber; // false when the value held no number ("PV01=", "PV01=noise"): shown as 0
};

// A line whose first five characters are one of the keys (exact case), with its
// value read by the number rule and shown as a single-precision real.
std::optional<ValueReply> parseValueReply(const QString &line);

// How a reply's value is shown: through single precision, in the user's
// regional form. Values beyond single precision show as "Overflow".
QString shownValue(double value);

} // namespace devicelink
