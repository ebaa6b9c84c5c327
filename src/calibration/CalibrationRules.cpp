/*
 * Holds the arithmetic of a calibration: checking a typed mass, telling when readings have
 * settled, fitting the new factor, and formatting masses and factors. Every limit scales with the
 * capacity (SV01) through tolerance(). withinShare() adds a slack of a millionth of the capacity
 * for single-precision readings. StabilityWindow::stable(), withinTolerance() and the misfit
 * search in fitFactor() all use that same slack, so changing it moves the settled, as-left and
 * agreement checks together.
 */
#include "calibration/CalibrationRules.h"

#include "text/NumberText.h"

#include <algorithm>
#include <cmath>

namespace calibration {

namespace {

// A plain number: thousands separators would make "1,000" a thousand in one
// locale and one in the other, so none are taken.
std::optional<double> plainNumber(const QString &text, QLocale locale)
{
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = locale.toDouble(text, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Readings come through single precision: a difference that should be 0.01
// may be off in its seventh digit, which must not fail a check it meets.
bool withinShare(double value, double capacityKg)
{
    // Example: a capacity of 10 kg allows 0.01 kg plus 0.00001 kg of slack, so a spread of
    // 0.0100004 kg passes.
    return value <= tolerance(capacityKg) + 1e-6 * capacityKg;
}

} // namespace

double tolerance(double capacityKg)
{
    return ToleranceShare * capacityKg;
}

std::variant<double, MassRefusal> parseMass(const QString &text, double capacityKg,
                                            const QLocale &locale)
{
    const QString typed = text.trimmed();
    if (typed.isEmpty())
        return MassRefusal{QStringLiteral("Type the load's mass in kg, such as 2.5.")};
    // The C locale is tried first, so "2.5" reads as 2.5 in every locale. Only text the C locale
    // refuses goes to the user's locale, where "2,5" may be 2.5.
    auto mass = plainNumber(typed, QLocale::c());
    if (!mass)
        mass = plainNumber(typed, locale);
    if (!mass)
        return MassRefusal{QStringLiteral("\"%1\" is not a number: type the mass in kg, "
                                          "such as 2.5.")
                               .arg(typed)};
    if (*mass <= 0)
        return MassRefusal{QStringLiteral("The mass must be greater than 0 kg.")};
    // Example: with SV01 = 10 kg the highest mass accepted is 12 kg, and 12.0001 is refused.
    const double highest = MaxLoadShare * capacityKg;
    if (*mass > highest)
        return MassRefusal{QStringLiteral("The mass must be at most %1: 120 % of SV01, the "
                                          "cell's rated load of %2.")
                               .arg(kg(highest), kg(capacityKg))};
    return *mass;
}

void StabilityWindow::add(double weight)
{
    m_weights.append(weight);
    // Keeps at most Length (5) weights by dropping the oldest, so stable(), spread() and mean()
    // judge only the latest five.
    if (m_weights.size() > Length)
        m_weights.removeFirst();
}

bool StabilityWindow::stable() const
{
    // Needs a full window: fewer than five weights are never stable, even when their spread is 0.
    return m_weights.size() == Length && withinShare(spread(), m_capacityKg);
}

double StabilityWindow::spread() const
{
    if (m_weights.isEmpty())
        return 0;
    const auto [low, high] = std::minmax_element(m_weights.begin(), m_weights.end());
    return *high - *low;
}

double StabilityWindow::mean() const
{
    if (m_weights.isEmpty())
        return 0;
    double sum = 0;
    for (const double weight : m_weights)
        sum += weight;
    return sum / double(m_weights.size());
}

Fit fitFactor(double oldFactor, double capacityKg, const QList<CalibrationPoint> &points)
{
    double massTimesReading = 0;
    double readingSquared = 0;
    for (const CalibrationPoint &point : points) {
        massTimesReading += point.massKg * point.readingKg;
        readingSquared += point.readingKg * point.readingKg;
    }
    // This sum is zero only when every reading is 0 or there are no points, and the division below
    // would then be by zero.
    if (readingSquared <= 0)
        return {std::nullopt, QStringLiteral("The scale read 0 for every load: is the load cell "
                                             "connected?")};
    // Least squares through the origin: k = Σm·r / Σr² makes k·r best match m. Readings are taken
    // as proportional to the factor, so the factor scales by the same k. Example: old factor 2 and
    // one point of mass 5 read as 8 give k = 40/64 = 0.625, so the factor is 1.25.
    const double factor = oldFactor * massTimesReading / readingSquared;
    if (!std::isfinite(factor) || factor < LowestFactor || factor > HighestFactor)
        return {std::nullopt,
                QStringLiteral("The new factor %1 is outside %2..%3: check the masses typed, "
                               "the load cell's wiring and SV01.")
                    .arg(factorText(factor), factorText(LowestFactor), factorText(HighestFactor))};
    // The load furthest past what it may miss by is the one named.
    const auto readsWithFactor = [&](const CalibrationPoint &point) {
        return point.readingKg * factor / oldFactor;
    };
    const CalibrationPoint *worst = nullptr;
    // Starting at the slack means a load is named only when it exceeds its allowance by more than
    // a millionth of SV01. On a tie the earlier load is kept, because the test is strictly
    // greater.
    double worstExcess = 1e-6 * capacityKg; // single precision's slack, as withinShare()
    for (const CalibrationPoint &point : points) {
        const double excess = std::fabs(readsWithFactor(point) - point.massKg) -
                              loadAllowance(point.massKg, capacityKg);
        if (excess > worstExcess) {
            worst = &point;
            worstExcess = excess;
        }
    }
    // misfit is the worst point's position, taken from its address within the list's storage. The
    // loop runs over the const list, so those addresses are in constData().
    if (worst)
        return {std::nullopt,
                QStringLiteral("The loads disagree: with SV02=%1 the %2 load would read %3, "
                               "more than %4 off (0.5 % of the load and 0.1 % of SV01). Is "
                               "that load on the scale and resting freely, and its mass typed "
                               "right?")
                    .arg(factorText(factor), kg(worst->massKg), kg(readsWithFactor(*worst)),
                         kg(loadAllowance(worst->massKg, capacityKg))),
                int(worst - points.constData())};
    return {factor, {}};
}

double loadAllowance(double massKg, double capacityKg)
{
    return LoadAgreementShare * massKg + tolerance(capacityKg);
}

QString factorText(double factor)
{
    // Six significant digits in 'g' form: 1.25 stays "1.25" and 0.98765432 becomes "0.987654".
    // QString::number ignores the locale, so the point is always ".".
    return QString::number(factor, 'g', 6);
}

bool sameFactor(double sent, double readBack)
{
    // Compares the six-digit texts, so 1.2500001 read back counts as the 1.25 that was sent.
    return factorText(sent) == factorText(readBack);
}

bool withinTolerance(double readingKg, double massKg, double capacityKg)
{
    return withinShare(std::fabs(readingKg - massKg), capacityKg);
}

QString kg(double value)
{
    // The value is narrowed to float before realAsText, the same single precision the readings
    // arrive in.
    return text::realAsText(float(value)) + QStringLiteral(" kg");
}

QString signedKg(double value)
{
    // Only positive values get "+". Negative values keep the "-" that kg() already writes, and
    // zero has no sign.
    return (value > 0 ? QStringLiteral("+") : QString()) + kg(value);
}

} // namespace calibration
