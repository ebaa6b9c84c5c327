/*
 * Converts between the numbers users type and the text shown or sent to the controller. Parsing
 * goes through toFiniteDouble in a given locale, then narrows to a 16-bit integer or a float,
 * refusing anything out of range. Rendering goes through renderAscii, which writes the shortest
 * round-trip digits (at most 7 significant) with "." as the point; render then swaps in a locale's
 * decimal point. realAsPlainText always keeps ".", for the controller's commands.
 */
#include "text/NumberText.h"

#include <QDir>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace text {

namespace {

// Surrounding blanks are trimmed first; an infinite or NaN result counts as not a number.
std::optional<double> toFiniteDouble(const QString &text, const QLocale &locale)
{
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Renders the shortest form that reads back as the same float, rounded to 7
// significant digits where it needs more, into plain ASCII with "." as the
// point. Returns the length written to out (at least 24 bytes).
int renderAscii(float value, char *out)
{
    char *o = out;
    if (std::isnan(value))
        return int(std::string_view("NaN").copy(out, 3));
    if (std::isinf(value))
        return value < 0 ? int(std::string_view("-Inf").copy(out, 4))
                         : int(std::string_view("Inf").copy(out, 3));
    if (value == 0.0f) {
        *o = '0';
        return 1;
    }

    char sci[32];
    // Without a precision, to_chars gives the shortest digits that read back as the same float:
    // 0.1f gives "1e-01".
    auto written = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    char digits[16];
    int count = 0;
    auto collectDigits = [&] {
        count = 0;
        for (const char *c = sci; c < written.ptr && *c != 'e'; ++c)
            if (*c >= '0' && *c <= '9' && count < int(sizeof digits))
                digits[count++] = *c;
    };
    collectDigits();
    // Eight or more digits are re-rendered with precision 6, which is 7 significant digits.
    if (count > 7) {
        written = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 6);
        collectDigits();
    }
    // Rounding to 7 digits can leave trailing zeros, as in "1.200000e+00"; only one digit is
    // always kept.
    while (count > 1 && digits[count - 1] == '0')
        --count;
    const char *e = std::find(sci, written.ptr, 'e') + 1;
    // from_chars does not accept a leading '+', so it is skipped before parsing the exponent.
    if (*e == '+')
        ++e;
    int exponent = 0;
    std::from_chars(e, written.ptr, exponent);

    if (value < 0)
        *o++ = '-';
    // For example, 15000000 gives "1.5E+07" and 0.00001 gives "1E-05"; the exponent has at least
    // two digits.
    if (exponent >= 7 || exponent < -4) {
        *o++ = digits[0];
        if (count > 1) {
            *o++ = '.';
            o = std::copy(digits + 1, digits + count, o);
        }
        *o++ = 'E';
        *o++ = exponent < 0 ? '-' : '+';
        const int magnitude = std::abs(exponent);
        if (magnitude < 10)
            *o++ = '0';
        o = std::to_chars(o, o + 4, magnitude).ptr;
    } else if (exponent < 0) {
        *o++ = '0';
        *o++ = '.';
        // For 0.0012, exponent -3: "0.", two zeros, then "12".
        o = std::fill_n(o, -exponent - 1, '0');
        o = std::copy(digits, digits + count, o);
    } else {
        const int whole = exponent + 1;
        // For 1200, digits "12" and four whole places give "1200"; for 123.5, "1235" splits as
        // "123.5".
        if (count <= whole) {
            o = std::copy(digits, digits + count, o);
            o = std::fill_n(o, whole - count, '0');
        } else {
            o = std::copy(digits, digits + whole, o);
            *o++ = '.';
            o = std::copy(digits + whole, digits + count, o);
        }
    }
    return int(o - out);
}

QString render(float value, QChar point)
{
    // The longest output, such as "-1.234567E-38", fits well within 32 bytes.
    char ascii[32];
    QString text = QString::fromLatin1(ascii, renderAscii(value, ascii));
    if (point != QLatin1Char('.')) {
        const qsizetype at = text.indexOf(QLatin1Char('.'));
        if (at >= 0)
            text[at] = point;
    }
    return text;
}

// The decimal separator of the default locale. Asking the system locale for it
// is slow, and replies are shown as fast as the line delivers them, so it is
// looked up again only when the default locale changes.
QChar defaultDecimalPoint()
{
    // Per thread, so no lock is needed; each call still builds the default locale to compare.
    thread_local QLocale cachedLocale = QLocale::c();
    thread_local QChar cachedPoint = QLatin1Char('.');
    const QLocale current;
    if (current != cachedLocale) {
        const QString point = current.decimalPoint();
        // A decimal point of more than one character falls back to ".".
        cachedPoint = point.size() == 1 ? point.at(0) : QLatin1Char('.');
        cachedLocale = current;
    }
    return cachedPoint;
}

} // namespace

std::optional<std::int16_t> toInteger(const QString &text, const QLocale &locale)
{
    const auto value = toFiniteDouble(text, locale);
    if (!value)
        return std::nullopt;
    const double rounded = std::nearbyint(*value); // default rounding: halves to even
    // For example, 32767.4 gives 32767, but 32767.6 rounds to 32768 and is refused.
    if (rounded < std::numeric_limits<std::int16_t>::min() ||
        rounded > std::numeric_limits<std::int16_t>::max())
        return std::nullopt;
    return static_cast<std::int16_t>(rounded);
}

std::optional<float> toReal(const QString &text, const QLocale &locale)
{
    const auto value = toFiniteDouble(text, locale);
    // A value such as 1e39 is refused instead of becoming an infinite float; very small values
    // still convert.
    if (!value || !fitsFloat(*value))
        return std::nullopt;
    return static_cast<float>(*value);
}

bool fitsFloat(double value)
{
    return std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max();
}

QString shownPath(const QString &path)
{
    return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
}

QString integerAsText(int value)
{
    return QString::number(value);
}

QString realAsText(float value)
{
    return render(value, defaultDecimalPoint());
}

QString realAsText(float value, const QLocale &locale)
{
    const QString point = locale.decimalPoint();
    return render(value, point.size() == 1 ? point.at(0) : QLatin1Char('.'));
}

QString realAsPlainText(float value)
{
    return render(value, QLatin1Char('.'));
}

} // namespace text
