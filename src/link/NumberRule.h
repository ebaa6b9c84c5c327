#pragma once

#include <QString>
#include <optional>

namespace devicelink {

// Reads the number at the start of a reply's value, the way the controller's
// values have always been read: blanks, tabs and LFs are ignored anywhere; an
// optional sign, digits with at most one "." (always "."), an optional exponent
// (E, e, D or d); reading stops at the first character that cannot continue the
// number. No number gives 0. Values beyond double range give +/- infinity.
double readNumber(QStringView text);

// The same reading, but empty when the text holds no number at its start
// ("", "noise", "-"), so a caller can tell a reading of 0 from no reading.
std::optional<double> findNumber(QStringView text);

} // namespace devicelink
