#include "trend/Ticks.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace trend {

namespace {

// The smallest of 1, 2 and 5 times a power of ten that is at least raw.
double roundStep(double raw)
{
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= raw * (1 - 1e-9))
            return factor * power;
    }
    return 10 * power;
}

} // namespace

std::vector<double> ValueAxis::ticks() const
{
    std::vector<double> values;
    // Counted from the ends' own multiples, which stay finite on any scale.
    const auto count = qsizetype(std::llround(high / step - low / step));
    for (qsizetype i = 0; i <= count; ++i)
        values.push_back(low + double(i) * step);
    return values;
}

ValueAxis valueAxis(double minimum, double maximum, int maxTicks)
{
    maxTicks = std::max(maxTicks, 1);
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || minimum > maximum)
        minimum = maximum = 0;
    // A steady value (or one that hardly moves) gets a scale around it a
    // hundredth of its size either way; zero gets one unit.
    const double magnitude = std::max(std::fabs(minimum), std::fabs(maximum));
    if (maximum - minimum <= magnitude * 1e-9) {
        const double room = magnitude > 0 ? magnitude * 0.01 : 1.0;
        minimum -= room;
        maximum += room;
    }
    const double span = maximum - minimum;
    if (!std::isfinite(span)) // beyond double range: an honest, coarse scale
        return {-1e308, 1e308, 1e308, 0};
    const double step = roundStep(span / maxTicks);
    // A value on a tick stays on it despite rounding in the division.
    constexpr double Slack = 1e-9;
    ValueAxis axis{std::floor(minimum / step + Slack) * step,
                   std::ceil(maximum / step - Slack) * step, step, 0};
    axis.decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
    return axis;
}

TimeTicks timeTicks(qint64 from, qint64 to, int maxTicks, int offsetSeconds)
{
    static constexpr qint64 Second = 1000, Minute = 60 * Second;
    static constexpr std::array<qint64, 13> Steps{
        Second,     2 * Second, 5 * Second,  10 * Second, 15 * Second, 30 * Second, Minute,
        2 * Minute, 5 * Minute, 10 * Minute, 15 * Minute, 30 * Minute, 60 * Minute};
    TimeTicks ticks;
    if (to < from || maxTicks < 1)
        return ticks;
    ticks.step = Steps.back();
    for (qint64 step : Steps) {
        if ((to - from) / step + 1 <= maxTicks) {
            ticks.step = step;
            break;
        }
    }
    while ((to - from) / ticks.step + 1 > maxTicks) // spans beyond the longest step
        ticks.step *= 2;
    const qint64 offset = qint64(offsetSeconds) * Second;
    const qint64 local = from + offset;
    // The first round local time at or after from (floor division for
    // times before the epoch).
    qint64 first = (local / ticks.step) * ticks.step;
    if (first < local)
        first += ticks.step;
    for (qint64 t = first - offset; t <= to; t += ticks.step)
        ticks.times.push_back(t);
    return ticks;
}

} // namespace trend
