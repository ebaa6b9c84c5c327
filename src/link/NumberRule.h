#pragma once

#include <QString>

namespace devicelink {

// Reads the number at the start of a reply's value, the way the controller's
// values have always been read: blanks, tabs and LFs are ignored anywhere; an
// optional sign, digits with at most one "." (always "."), an optional exponent
// (E, e, D or d); reading stops at the first character that cannot continue the
// number. No number gives 0. Values beyond double range give +/- infinity.
double readNumber(QStringView text);

} // namespace devicelink
