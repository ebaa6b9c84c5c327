#pragma once

#include <QtGlobal>
#include <vector>

// Scales for the trend view that follow the data, with round tick values.
namespace trend {

// A value scale: from low to high, ticks every step from low (1, 2 or 5 times
// a power of ten), labelled with the given number of decimals.
struct ValueAxis {
    double low;
    double high;
    double step;
    int decimals;

    std::vector<double> ticks() const;
};

// The scale for values from minimum to maximum with about maxTicks ticks: the
// nearest round values at or beyond them. A single value gets room around it.
ValueAxis valueAxis(double minimum, double maximum, int maxTicks);

// Tick times (milliseconds since the epoch) within [from, to]: at most
// maxTicks, every 1, 2, 5, 10, 15 or 30 seconds or minutes, or whole hours, on
// the local clock's round values (offsetSeconds: the local offset from UTC).
struct TimeTicks {
    qint64 step = 0;
    std::vector<qint64> times;
};
TimeTicks timeTicks(qint64 from, qint64 to, int maxTicks, int offsetSeconds);

} // namespace trend
