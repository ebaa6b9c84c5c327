#pragma once

#include <QtGlobal>
#include <deque>
#include <utility>
#include <vector>

// The weights of the last hour, for the trend view: what a span of time holds,
// its figures, and a line to draw thinned to one screen column's worth.
namespace trend {

struct Sample {
    qint64 time; // milliseconds since the epoch
    double weight;
    bool startsRun; // the line breaks before it (a gap)
};

// The figures of the samples in a span. All zero when count is 0.
struct Stats {
    qsizetype count = 0;
    double newest = 0;
    double minimum = 0;
    double maximum = 0;
    double mean = 0;
};

// A point of the line: x in columns from the span's start (0 to the column
// count), the weight as it is.
struct PlotPoint {
    double x;
    double weight;
};
// An unbroken part of the line.
using Run = std::vector<PlotPoint>;

class WeightSeries {
public:
    // Samples older than this before the newest are dropped.
    static constexpr qint64 LongestSpan = 60 * 60 * 1000;
    // Bounds memory when lines come faster than polling sends them (a
    // controller that floods the line): the newest ones are kept.
    static constexpr qsizetype MaxSamples = 1 << 16;
    // A step this many times the sampling interval breaks the line.
    static constexpr int GapFactor = 3;

    // Samples come in time order. One older than the newest (the clock was
    // set back) starts the series afresh; a weight that is not finite breaks
    // the line and is not kept.
    void add(qint64 time, double weight);
    // The line breaks before the next sample (the controller went away).
    void addGap();
    // The expected time between samples; 0 (the default) infers it from the
    // recent steps.
    void setInterval(qint64 milliseconds);
    void clear();

    const std::deque<Sample> &samples() const { return m_samples; }
    // The indexes [first, last) of the samples with from <= time <= to.
    std::pair<qsizetype, qsizetype> indexesIn(qint64 from, qint64 to) const;
    Stats stats(qint64 from, qint64 to) const;
    // The line over [from, to] drawn across the given number of columns: per
    // column and run the first, lowest, highest and last sample, in time
    // order, so at most four points a column and the drawn shape is the same
    // as with every sample.
    std::vector<Run> line(qint64 from, qint64 to, int columns) const;

private:
    qint64 typicalStep() const;

    std::deque<Sample> m_samples;
    bool m_gapPending = false;
    qint64 m_interval = 0;
    // The most recent steps between samples, for inferring the interval.
    std::deque<qint64> m_steps;
};

} // namespace trend
