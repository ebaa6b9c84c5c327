/*
 * Recognises the controller's value replies by their five-character key and reads the number after
 * it with the number rule. The value is narrowed to single precision both for display and for the
 * stored number, so what is stored matches what is shown. A value too large for float becomes
 * infinity and "Overflow" rather than going through an undefined cast.
 */
#include "link/ReplyTable.h"

#include "link/NumberRule.h"
#include "text/NumberText.h"

#include <array>
#include <cmath>

namespace devicelink {

namespace {

// Single precision, as shown; a value beyond it becomes infinite rather than
// undefined.
double narrowed(double value)
{
    if (!text::fitsFloat(value))
        return std::isnan(value) ? value : std::copysign(HUGE_VAL, value);
    return static_cast<float>(value);
}

} // namespace

QString shownValue(double value)
{
    if (!text::fitsFloat(value))
        return value < 0 ? QStringLiteral("-Overflow") : QStringLiteral("Overflow");
    return text::realAsText(static_cast<float>(value));
}

std::optional<ValueReply> parseValueReply(const QString &line)
{
    static constexpr std::array<std::pair<QLatin1String, ValueReply::Target>, 9> keys{{
        {QLatin1String("PV01="), ValueReply::Weight},
        {QLatin1String("SV01="), ValueReply::SetValue1},
        {QLatin1String("SV02="), ValueReply::SetValue2},
        {QLatin1String("SV03="), ValueReply::SetValue3},
        {QLatin1String("SV04="), ValueReply::SetValue4},
        {QLatin1String("SV05="), ValueReply::SetValue5},
        {QLatin1String("SV06="), ValueReply::SetValue6},
        {QLatin1String("SV07="), ValueReply::SetValue7},
        {QLatin1String("SV08="), ValueReply::SetValue8},
    }};
    if (line.size() < 5 || line.at(4) != QLatin1Char('='))
        return std::nullopt; // no key of the table, without comparing them all
    const QStringView key = QStringView(line).left(5);
    // Keys are compared in exact case: "pv01=" passes the '=' check above but matches no key, so
    // it gives no reply.
    for (const auto &[name, target] : keys) {
        if (key == name) {
            const std::optional<double> found = findNumber(QStringView(line).mid(5));
            // A value with no number still makes a reply, reading 0 and flagged through hasNumber,
            // so "PV01=noise" shows 0.
            const double number = found.value_or(0.0);
            return ValueReply{target, shownValue(number), narrowed(number), found.has_value()};
        }
    }
    return std::nullopt;
}

} // namespace devicelink
