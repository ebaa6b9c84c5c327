#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>

// Conversions between the user's text and the program's numbers. Text typed by
// the user follows the regional format (QLocale()); what goes to the settings
// file always uses "." (see config/ConfigFile).
namespace text {

// 16-bit integer from user text; fractions round half to even. Empty on text
// that is not a number or lies outside -32768..32767.
std::optional<std::int16_t> toInteger(const QString &text, const QLocale &locale = QLocale());

// Single-precision real from user text. Empty on text that is not a number or
// does not fit a float.
std::optional<float> toReal(const QString &text, const QLocale &locale = QLocale());

QString integerAsText(int value);

// Whether a double is finite and within single precision's range, so it
// converts to a float without becoming infinite.
bool fitsFloat(double value);

// A path as the user's system writes it, in double quotes, for messages.
QString shownPath(const QString &path);

// Shortest form with at most 7 significant digits, no trailing zeros and the
// locale's decimal separator; magnitudes of 1E+07 and above, or below 1E-04,
// use an exponent ("1.5E+08").
QString realAsText(float value);
QString realAsText(float value, const QLocale &locale);

// The same form with "." as the point, as the settings file and the
// controller's replies use.
QString realAsPlainText(float value);

} // namespace text
