#include "text/NumberText.h"

#include <cmath>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <limits>

namespace text {

namespace {

std::optional<double> toFiniteDouble(const QString &text, const QLocale &locale)
{
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Digits and decimal exponent of the shortest rendering (at most 7 significant
// digits) that reads back as the same float.
struct Decimal {
    QByteArray digits; // no leading or trailing zeros, at least one digit
    int exponent = 0;  // value = 0.d1d2d3... * 10^(exponent + 1)
};

Decimal shortestDecimal(float value)
{
    char buffer[32];
    for (int precision = 1; precision <= 7; ++precision) {
        const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                           std::chars_format::scientific, precision - 1);
        float back = 0;
        std::from_chars(buffer, written.ptr, back);
        if (precision < 7 && back != value)
            continue;
        const std::string_view rendered(buffer, written.ptr - buffer);
        const auto ePos = rendered.find('e');
        QByteArray mantissa;
        for (char c : rendered.substr(0, ePos))
            if (c >= '0' && c <= '9')
                mantissa += c;
        while (mantissa.size() > 1 && mantissa.endsWith('0'))
            mantissa.chop(1);
        int exponent = 0;
        const char *e = rendered.data() + ePos + 1;
        if (*e == '+')
            ++e;
        std::from_chars(e, written.ptr, exponent);
        return {mantissa, exponent};
    }
    return {"0", 0};
}

QString render(float value, QChar point)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Inf") : QStringLiteral("Inf");
    if (value == 0.0f)
        return QStringLiteral("0");

    const Decimal d = shortestDecimal(value);
    const QString digits = QString::fromLatin1(d.digits);
    QString out = value < 0 ? QStringLiteral("-") : QString();

    if (d.exponent >= 7 || d.exponent < -4) {
        out += digits.left(1);
        if (digits.size() > 1)
            out += point + digits.mid(1);
        out += QStringLiteral("E%1%2")
                   .arg(d.exponent < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(std::abs(d.exponent), 2, 10, QLatin1Char('0'));
        return out;
    }
    if (d.exponent < 0) {
        out += QLatin1Char('0') + point + QString(-d.exponent - 1, QLatin1Char('0')) + digits;
        return out;
    }
    const int whole = d.exponent + 1;
    if (digits.size() <= whole)
        return out + digits + QString(whole - digits.size(), QLatin1Char('0'));
    return out + digits.left(whole) + point + digits.mid(whole);
}

} // namespace

std::optional<std::int16_t> toInteger(const QString &text, const QLocale &locale)
{
    const auto value = toFiniteDouble(text, locale);
    if (!value)
        return std::nullopt;
    const double rounded = std::nearbyint(*value); // default rounding: halves to even
    if (rounded < std::numeric_limits<std::int16_t>::min() ||
        rounded > std::numeric_limits<std::int16_t>::max())
        return std::nullopt;
    return static_cast<std::int16_t>(rounded);
}

std::optional<float> toReal(const QString &text, const QLocale &locale)
{
    const auto value = toFiniteDouble(text, locale);
    if (!value || std::fabs(*value) > std::numeric_limits<float>::max())
        return std::nullopt;
    return static_cast<float>(*value);
}

QString integerAsText(int value)
{
    return QString::number(value);
}

QString realAsText(float value, const QLocale &locale)
{
    return render(value, locale.decimalPoint().isEmpty() ? QLatin1Char('.') : locale.decimalPoint().at(0));
}

QString realAsPlainText(float value)
{
    return render(value, QLatin1Char('.'));
}

} // namespace text
