/*
 * Keeps the samples in time order in a deque, trimmed to LongestSpan and MaxSamples, along with
 * the last few steps between them. add() marks a sample as starting a run after addGap(), after a
 * non-finite weight, or after a step more than GapFactor times the typical one. indexesIn()
 * binary-searches the deque by time, and stats() and line() both work on the index range it
 * returns.
 */
#include "trend/WeightSeries.h"

#include <algorithm>
#include <cmath>

namespace trend {

namespace {

// Nine steps give typicalStep() a median that up to four odd steps cannot move.
constexpr qsizetype StepsKept = 9;

} // namespace

void WeightSeries::add(qint64 time, double weight)
{
    if (!std::isfinite(weight)) {
        m_gapPending = true;
        return;
    }
    if (!m_samples.empty() && time < m_samples.back().time)
        clear();
    bool startsRun = m_gapPending || m_samples.empty();
    if (!m_samples.empty()) {
        // The typical step is taken before this step joins m_steps, so each step is judged against
        // the earlier ones. With a 1000 ms interval, a step of 3500 ms exceeds 3000 and breaks the
        // line; a step of 3000 ms does not.
        const qint64 step = time - m_samples.back().time;
        const qint64 usual = typicalStep();
        if (usual > 0 && step > GapFactor * usual)
            startsRun = true;
        m_steps.push_back(step);
        if (qsizetype(m_steps.size()) > StepsKept)
            m_steps.pop_front();
    }
    m_gapPending = false;
    m_samples.push_back({time, weight, startsRun});
    // The sample just added is never dropped, because its time is not before time - LongestSpan,
    // so the loop always stops with at least that sample in place.
    while (m_samples.front().time < time - LongestSpan || qsizetype(m_samples.size()) > MaxSamples)
        m_samples.pop_front();
}

void WeightSeries::addGap()
{
    m_gapPending = true;
}

void WeightSeries::setInterval(qint64 milliseconds)
{
    m_interval = std::max<qint64>(milliseconds, 0);
}

void WeightSeries::clear()
{
    m_samples.clear();
    m_steps.clear();
    m_gapPending = false;
}

qint64 WeightSeries::typicalStep() const
{
    if (m_interval > 0)
        return m_interval;
    if (m_steps.empty())
        return 0;
    // The median: a late reply or two close together does not move it.
    std::vector<qint64> steps(m_steps.begin(), m_steps.end());
    // The steps are copied because nth_element reorders them. With an even count this takes the
    // upper middle: of 1000, 1000, 1200, 5000 it returns 1200.
    const auto middle = steps.begin() + qsizetype(steps.size()) / 2;
    std::nth_element(steps.begin(), middle, steps.end());
    return *middle;
}

std::pair<qsizetype, qsizetype> WeightSeries::indexesIn(qint64 from, qint64 to) const
{
    const auto byTime = [](const Sample &s, qint64 t) { return s.time < t; };
    const auto first = std::lower_bound(m_samples.begin(), m_samples.end(), from, byTime);
    // Both searches rely on add() keeping times in order. Because upper_bound starts at first,
    // from > to gives an empty range, never last < first.
    const auto last = std::upper_bound(first, m_samples.end(), to,
                                       [](qint64 t, const Sample &s) { return t < s.time; });
    return {first - m_samples.begin(), last - m_samples.begin()};
}

Stats WeightSeries::stats(qint64 from, qint64 to) const
{
    const auto [first, last] = indexesIn(from, to);
    Stats stats;
    if (first == last)
        return stats;
    stats.count = last - first;
    stats.minimum = stats.maximum = m_samples[size_t(first)].weight;
    double sum = 0;
    for (auto i = first; i < last; ++i) {
        const double w = m_samples[size_t(i)].weight;
        stats.minimum = std::min(stats.minimum, w);
        stats.maximum = std::max(stats.maximum, w);
        sum += w;
    }
    // This is the newest sample within the span, not of the whole series.
    stats.newest = m_samples[size_t(last - 1)].weight;
    // Within the range even where the sum rounds.
    stats.mean = std::clamp(sum / double(stats.count), stats.minimum, stats.maximum);
    return stats;
}

std::vector<Run> WeightSeries::line(qint64 from, qint64 to, int columns) const
{
    std::vector<Run> runs;
    if (to <= from || columns <= 0)
        return runs;
    const auto [first, last] = indexesIn(from, to);
    // Columns per millisecond: with 100 columns over 60000 ms, a sample 30000 ms in has x 50 and
    // falls in column 50.
    const double scale = double(columns) / double(to - from);

    // The column being gathered: indexes of its first, lowest, highest and
    // last sample.
    qsizetype column = -1, start = -1, low = -1, high = -1, end = -1;
    const auto flush = [&] {
        if (start < 0)
            return;
        // Sorting restores time order and unique drops repeats, so a column holding one sample
        // adds one point, not four.
        qsizetype picks[] = {start, low, high, end};
        std::sort(std::begin(picks), std::end(picks));
        const auto unique = std::unique(std::begin(picks), std::end(picks));
        for (auto p = std::begin(picks); p != unique; ++p) {
            const Sample &s = m_samples[size_t(*p)];
            runs.back().push_back({double(s.time - from) * scale, s.weight});
        }
        start = -1;
    };
    for (auto i = first; i < last; ++i) {
        const Sample &s = m_samples[size_t(i)];
        if (i == first || s.startsRun) {
            // This closes the previous column into the previous run. start is then -1, so the test
            // below opens a new column even when the sample falls in the same one.
            flush();
            runs.emplace_back();
        }
        // A sample at exactly to would land in column columns, so it is counted in the last
        // column; its x stays at the span's end.
        const auto at = std::min<qsizetype>(qsizetype(double(s.time - from) * scale), columns - 1);
        if (at != column || start < 0) {
            flush();
            column = at;
            start = low = high = i;
        }
        if (s.weight < m_samples[size_t(low)].weight)
            low = i;
        if (s.weight > m_samples[size_t(high)].weight)
            high = i;
        end = i;
    }
    flush();
    return runs;
}

} // namespace trend
