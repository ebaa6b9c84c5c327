// The trend view: its series (span, figures, pruning, gaps, thinning), its
// scales, and the window itself.
#include "trend/Ticks.h"
#include "trend/WeightSeries.h"
#include "window/TrendWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <limits>

using trend::WeightSeries;

namespace {

// Every series time in these tests is T0 plus an offset in milliseconds, so rows give only
// offsets; the expected local tick times in timeScale_data are worked out from this instant.
constexpr qint64 T0 = 1'797'166'987'123; // 2026-12-13T13:03:07.123Z
// Millisecond units for writing spans and steps in the rows, so 10 * Second is 10000 and 2 *
// Minute is 120000.
constexpr qint64 Second = 1000, Minute = 60 * Second;

// One entry of a data row: an offset from T0 in milliseconds and the weight to add at that moment.
struct Point {
    qint64 time;
    double weight;
};

// Adds each point at T0 plus its offset, in list order, so rows list their points oldest first, as
// a live feed would deliver them.
WeightSeries seriesOf(const QList<Point> &points)
{
    WeightSeries series;
    for (const Point &p : points)
        series.add(T0 + p.time, p.weight);
    return series;
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    // Paint events seen since the filter was installed; read once the sampling loop has finished.
    int paints = 0;

protected:
    // Adds one for each paint event, because the bool converts to 0 or 1. It returns false so the
    // widget still paints, which means the counter only observes.
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

// Lets QTest keep QList<Point> in a data column; addColumn<QList<Point>> needs the type registered
// as a metatype.
Q_DECLARE_METATYPE(QList<Point>)

class TrendTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void figuresOfTheSpan_data();
    void figuresOfTheSpan();
    void keepsTheLastHourWithinBounds();
    void gapsBreakTheLine_data();
    void gapsBreakTheLine();
    void lineIsThinnedToFourPointsAColumn();
    void valueScale_data();
    void valueScale();
    void timeScale_data();
    void timeScale();

    // The slots from here on build a real TrendWindow and wait for it to be exposed, so they need
    // a display; the ones above test the series and the scales on their own.
    void windowFollowsNewValues();
    void repaintsAFewTimesASecondAtMost();
    void savesThePicture();
};

void TrendTest::initTestCase()
{
    // Fixes locale-aware number formatting to the C locale, so expected texts such as "Mean:
    // 12.875" do not depend on the machine's settings.
    QLocale::setDefault(QLocale::c());
}

// Each row gives points, a span as offsets from T0, and the expected count, newest, minimum,
// maximum and mean of the points inside the span; when no point falls inside, every figure is 0.
void TrendTest::figuresOfTheSpan_data()
{
    QTest::addColumn<QList<Point>>("points");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<qsizetype>("count");
    QTest::addColumn<double>("newest");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("mean");

    const QList<Point> points{{0, 5}, {500, -1}, {1000, 8}, {1500, 2}, {2000, 6}};
    // All five points count: the mean is (5 - 1 + 8 + 2 + 6) / 5 = 20 / 5 = 4, and the newest is
    // the one at 2000 ms, which is 6.
    QTest::newRow("all") << points << qint64(0) << 2 * Second << qsizetype(5) << 6.0 << -1.0 << 8.0
                         << 4.0;
    // Both ends are inclusive, so the points at 500 and 1500 count: -1, 8 and 2 give a mean of 9 /
    // 3 = 3 and a newest of 2.
    QTest::newRow("ends included")
        << points << qint64(500) << 1500LL << qsizetype(3) << 2.0 << -1.0 << 8.0 << 3.0;
    // Starting one millisecond after the point at 1000 leaves the points at 1500 and 2000, which
    // are 2 and 6, with a mean of 4.
    QTest::newRow("older ones left out")
        << points << qint64(1001) << 10 * Second << qsizetype(2) << 6.0 << 2.0 << 6.0 << 4.0;
    // A span lying after every point gives the same all-zero figures as an empty series.
    QTest::newRow("nothing in the span")
        << points << 3 * Second << 10 * Second << qsizetype(0) << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("empty series") << QList<Point>{} << qint64(0) << 10 * Second << qsizetype(0)
                                  << 0.0 << 0.0 << 0.0 << 0.0;
    // QCOMPARE on doubles is fuzzy, so the rounding error from summing three values of 0.1 does
    // not fail the mean.
    QTest::newRow("steady") << QList<Point>{{0, 0.1}, {500, 0.1}, {1000, 0.1}} << qint64(0)
                            << Second << qsizetype(3) << 0.1 << 0.1 << 0.1 << 0.1;
}

void TrendTest::figuresOfTheSpan()
{
    QFETCH(QList<Point>, points);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    // stats() takes absolute times, so the row's offsets are shifted by T0 in the same way
    // seriesOf shifts the points.
    const trend::Stats stats = seriesOf(points).stats(T0 + from, T0 + to);
    QTEST(stats.count, "count");
    QTEST(stats.newest, "newest");
    QTEST(stats.minimum, "minimum");
    QTEST(stats.maximum, "maximum");
    QTEST(stats.mean, "mean");
}

void TrendTest::keepsTheLastHourWithinBounds()
{
    // Two hours at the fastest polling rate: the last hour stays.
    WeightSeries series;
    // The weight t % 7000 only gives the samples some variety; the checks below look at times and
    // counts alone.
    for (qint64 t = 0; t <= 120 * Minute; t += 500)
        series.add(T0 + t, double(t % 7000));
    // After 120 minutes of samples every 500 ms, the oldest sample kept is the one at the
    // 60-minute mark, so samples older than an hour behind the newest are dropped.
    QCOMPARE(series.samples().front().time, T0 + 60 * Minute);
    QCOMPARE(series.samples().back().time, T0 + 120 * Minute);
    // One hour at two samples a second is 7200 steps, plus one because both the 60-minute and the
    // 120-minute samples are kept, giving 7201.
    QCOMPARE(qsizetype(series.samples().size()), 60 * 60 * 2 + 1);

    // A controller that floods the line: the newest samples, and no more.
    for (qint64 n = 1; n <= 200'000; ++n)
        series.add(T0 + 120 * Minute + n, double(n));
    // Samples one millisecond apart all fall within the hour, so only the count cap MaxSamples
    // trims them, and it drops the oldest first.
    QCOMPARE(qsizetype(series.samples().size()), WeightSeries::MaxSamples);
    QCOMPARE(series.samples().back().weight, 200'000.0);
    // With n running up to 200000 and only the newest MaxSamples kept, the oldest sample left is
    // the one with n = 200000 - MaxSamples + 1.
    QCOMPARE(series.samples().front().weight, double(200'000 - WeightSeries::MaxSamples + 1));

    // The clock set back an hour: what came before no longer fits the time scale.
    series.add(T0, 1.0);
    // Adding a time earlier than the newest sample clears everything before it, and the lone
    // sample that remains starts a new run.
    QCOMPARE(series.samples().size(), size_t(1));
    QVERIFY(series.samples().front().startsRun);
}

void TrendTest::gapsBreakTheLine_data()
{
    // Steps between samples in milliseconds; Gap calls addGap(), Invalid adds
    // a weight that is not a number. runStarts: for each sample kept, whether
    // the line breaks before it.
    QTest::addColumn<QList<qint64>>("steps");
    // Interval passed to setInterval. Most rows use 0, and their breaks then follow from the steps
    // seen, as the expected flags show.
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<QList<bool>>("runStarts");
    // Both markers are negative, so they can never clash with a real step, which is zero or more.
    const qint64 Gap = -1, Invalid = -2;

    QTest::newRow("steady polling") << QList<qint64>{0, 500, 500, 500, 500} << qint64(0)
                                    << QList<bool>{true, false, false, false, false};
    // After 500 ms polling, a 9000 ms step makes the fifth sample start a new run.
    QTest::newRow("cable pulled: a long step")
        << QList<qint64>{0, 500, 500, 500, 9000, 500} << qint64(0)
        << QList<bool>{true, false, false, false, true, false};
    // A 1400 ms step after 500 ms polling still joins the line, so with steady 500 ms polling the
    // step that breaks the line is longer than 1400 ms and no longer than 9000 ms.
    QTest::newRow("a late reply is no gap")
        << QList<qint64>{0, 500, 500, 500, 1400, 500} << qint64(0)
        << QList<bool>{true, false, false, false, false, false};
    // A 950 ms step followed by a 50 ms one breaks nothing, and the 500 ms steps after the 50 ms
    // one are not taken as gaps either.
    QTest::newRow("two replies close together are no gap")
        << QList<qint64>{0, 500, 500, 500, 950, 50, 500, 500} << qint64(0)
        << QList<bool>{true, false, false, false, false, false, false, false};
    // addGap keeps no sample of its own: six entries leave five samples, and the sample after the
    // gap starts a run.
    QTest::newRow("gap reported") << QList<qint64>{0, 500, 500, Gap, 500, 500} << qint64(0)
                                  << QList<bool>{true, false, false, true, false};
    // The NaN weight is not kept, so five entries leave four samples, and the next valid sample
    // starts a run. Invalid does not advance t, so that sample comes 500 ms after the last one
    // kept.
    QTest::newRow("invalid weight") << QList<qint64>{0, 500, Invalid, 500, 500} << qint64(0)
                                    << QList<bool>{true, false, true, false};
    // With the interval set to 5000 ms, steps of 10000 and 14000 ms keep the line, while the 16000
    // ms step breaks it.
    QTest::newRow("slow polling set")
        << QList<qint64>{0, 10'000, 10'000, 14'000, 16'000} << qint64(5000)
        << QList<bool>{true, false, false, false, true};
    // Only one step has been seen before the 60000 ms step, and that long step does not break the
    // line.
    QTest::newRow("first step unknown: no gap")
        << QList<qint64>{0, 60'000, 500} << qint64(0) << QList<bool>{true, false, false};
}

// Replays the steps from T0, collects each kept sample's startsRun flag and compares the flags
// with the drawn runs.
void TrendTest::gapsBreakTheLine()
{
    QFETCH(QList<qint64>, steps);
    QFETCH(qint64, interval);
    QFETCH(QList<bool>, runStarts);

    WeightSeries series;
    series.setInterval(interval);
    qint64 t = T0;
    for (qint64 step : steps) {
        // -1 and -2 are the row's Gap and Invalid markers. Any other value advances the clock
        // before a weight of 1.0 is added.
        if (step == -1) {
            series.addGap();
        } else if (step == -2) {
            series.add(t, std::numeric_limits<double>::quiet_NaN());
        } else {
            t += step;
            series.add(t, 1.0);
        }
    }
    QList<bool> starts;
    for (const trend::Sample &s : series.samples())
        starts << s.startsRun;
    QCOMPARE(starts, runStarts);
    // The drawn line breaks where the samples say.
    const auto runs = series.line(T0, t, 1000);
    QCOMPARE(qsizetype(runs.size()), runStarts.count(true));
}

void TrendTest::lineIsThinnedToFourPointsAColumn()
{
    // Few samples: every one, where it lies.
    WeightSeries sparse;
    sparse.add(T0, 1);
    sparse.add(T0 + 250, 3);
    sparse.add(T0 + 1000, 2);
    sparse.add(T0 + 2000, 9); // after the span
    // Over 1000 ms on 100 columns, a sample's x is its offset times 100 / 1000: 250 ms maps to
    // 25.0 and 1000 ms maps to 100.0. The sample at 2000 ms lies past the span and is left out.
    const auto runs = sparse.line(T0, T0 + 1000, 100);
    QCOMPARE(runs.size(), size_t(1));
    QCOMPARE(runs[0].size(), size_t(3));
    QCOMPARE(runs[0][0].x, 0.0);
    QCOMPARE(runs[0][1].x, 25.0);
    QCOMPARE(runs[0][1].weight, 3.0);
    QCOMPARE(runs[0][2].x, 100.0);

    // An hour of a noisy signal with one spike each way, on 200 columns.
    WeightSeries dense;
    double lowest = 1e9, highest = -1e9;
    // 60000 samples 60 ms apart fill exactly one hour. A slow sine plus a small n % 7 ripple gives
    // the noise, and the two lone spikes of -50 and 80 must survive thinning.
    for (qint64 n = 0; n < 60'000; ++n) {
        double w = std::sin(double(n) / 500.0) + 0.01 * double(n % 7);
        if (n == 12'345)
            w = -50;
        if (n == 45'678)
            w = 80;
        lowest = std::min(lowest, w);
        highest = std::max(highest, w);
        dense.add(T0 + n * 60, w);
    }
    const auto thin = dense.line(T0, T0 + 60'000 * 60, 200);
    QCOMPARE(thin.size(), size_t(1));
    // Four points a column over 200 columns limits the run to 800 points, drawn from 60000
    // samples.
    QVERIFY2(thin[0].size() <= 4 * 200, qPrintable(QString::number(thin[0].size())));
    double seenLow = 1e9, seenHigh = -1e9, lastX = -1;
    for (const trend::PlotPoint &p : thin[0]) {
        // x never decreases and never goes past the last column.
        QVERIFY(p.x >= lastX && p.x <= 200);
        lastX = p.x;
        seenLow = std::min(seenLow, p.weight);
        seenHigh = std::max(seenHigh, p.weight);
    }
    // Thinning has to keep each column's extremes, so both spikes appear in the thinned line; the
    // first and last samples must also be kept.
    QCOMPARE(seenLow, lowest);
    QCOMPARE(seenHigh, highest);
    QCOMPARE(thin[0].front().weight, dense.samples().front().weight);
    QCOMPARE(thin[0].back().weight, dense.samples().back().weight);
}

// Each row gives the data's minimum and maximum and the axis valueAxis should return for about
// five ticks: its rounded ends, its step and the decimals needed for labels.
void TrendTest::valueScale_data()
{
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("decimals");

    // About five ticks.
    QTest::newRow("round range") << 0.0 << 10.0 << 0.0 << 10.0 << 2.0 << 0;
    // 12.31 to 12.38 widens to 12.30 to 12.38 in steps of 0.02, giving the five ticks 12.30,
    // 12.32, 12.34, 12.36 and 12.38, with two decimals.
    QTest::newRow("small movements") << 12.31 << 12.38 << 12.30 << 12.38 << 0.02 << 2;
    // A range of zero width is widened around the value: 12.2 to 12.5 in steps of 0.05 gives seven
    // ticks.
    QTest::newRow("steady value") << 12.34 << 12.34 << 12.2 << 12.5 << 0.05 << 2;
    QTest::newRow("steady zero") << 0.0 << 0.0 << -1.0 << 1.0 << 0.5 << 1;
    QTest::newRow("negative") << -3.2 << -1.1 << -3.5 << -1.0 << 0.5 << 1;
    // The low end rounds down to 0, so 0 to 250000 in steps of 50000 gives six ticks.
    QTest::newRow("large") << 1000.0 << 250'000.0 << 0.0 << 250'000.0 << 50'000.0 << 0;
    // Crossing zero: -0.005 to 0.02 in steps of 0.005 gives six ticks, and three decimals are
    // needed to tell them apart.
    QTest::newRow("crossing zero") << -0.004 << 0.017 << -0.005 << 0.02 << 0.005 << 3;
    // A NaN minimum with a maximum of 1 yields the same axis as a steady zero: -1 to 1 in steps of
    // 0.5.
    QTest::newRow("not a number") << std::nan("") << 1.0 << -1.0 << 1.0 << 0.5 << 1;
}

void TrendTest::valueScale()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, step);
    QFETCH(int, decimals);

    const trend::ValueAxis axis = trend::valueAxis(minimum, maximum, 5);
    QCOMPARE(axis.low, low);
    QCOMPARE(axis.high, high);
    QCOMPARE(axis.step, step);
    QCOMPARE(axis.decimals, decimals);
    // ticks() runs from low to high inclusive, and the count must stay between 3 and 8 for every
    // row.
    const std::vector<double> ticks = axis.ticks();
    QVERIFY(ticks.size() >= 3 && ticks.size() <= 8);
    QCOMPARE(ticks.front(), low);
    QCOMPARE(ticks.back(), high);
    // Labels with the axis's decimals tell every tick apart.
    QStringList labels;
    // The labels must all differ. For example, 0.02 steps printed with one decimal would show 12.3
    // for both 12.30 and 12.32.
    for (double v : ticks)
        labels << QString::number(v, 'f', axis.decimals);
    labels.removeDuplicates();
    QCOMPARE(qsizetype(labels.size()), qsizetype(ticks.size()));
}

void TrendTest::timeScale_data()
{
    QTest::addColumn<qint64>("span");
    QTest::addColumn<int>("offsetMinutes");
    QTest::addColumn<qint64>("step");
    QTest::addColumn<QString>("firstLocal"); // the first tick on the local clock
    QTest::addColumn<int>("count");

    // From 13:03:07.123 UTC, at most eight ticks.
    QTest::newRow("1 minute") << Minute << 60 << 10 * Second << "14:03:10" << 6;
    QTest::newRow("10 minutes") << 10 * Minute << 60 << 2 * Minute << "14:04:00" << 5;
    QTest::newRow("60 minutes") << 60 * Minute << 60 << 10 * Minute << "14:10:00" << 6;
    // At +345 minutes T0 reads 18:48:07, and the first tick is 18:50. The ticks fall on round
    // minutes of the local clock, not of UTC.
    QTest::newRow("60 minutes, quarter-hour zone")
        << 60 * Minute << 345 << 10 * Minute << "18:50:00" << 6;
    QTest::newRow("60 minutes, west of UTC")
        << 60 * Minute << -210 << 10 * Minute << "09:40:00" << 6;
    // In UTC, 4-hour steps after 13:03 give 16:00, 20:00, 00:00, 04:00, 08:00 and 12:00, which is
    // six ticks within the day.
    QTest::newRow("a day") << 24 * 60 * Minute << 0 << 4 * 60 * Minute << "16:00:00" << 6;
}

void TrendTest::timeScale()
{
    QFETCH(qint64, span);
    QFETCH(int, offsetMinutes);
    QFETCH(qint64, step);
    QFETCH(QString, firstLocal);
    QFETCH(int, count);

    // timeTicks takes the zone offset in seconds. The first tick is read back on a QDateTime with
    // the same fixed offset to get its local clock time.
    const trend::TimeTicks ticks = trend::timeTicks(T0, T0 + span, 8, offsetMinutes * 60);
    QCOMPARE(ticks.step, step);
    QCOMPARE(int(ticks.times.size()), count);
    const QDateTime first =
        QDateTime::fromMSecsSinceEpoch(ticks.times.front(), QTimeZone(offsetMinutes * 60));
    QCOMPARE(first.time().toString(QStringLiteral("HH:mm:ss")), firstLocal);
    // Every tick lies inside the span, and neighbours differ by exactly the step.
    QVERIFY(ticks.times.front() >= T0 && ticks.times.back() <= T0 + span);
    for (size_t i = 1; i < ticks.times.size(); ++i)
        QCOMPARE(ticks.times[i] - ticks.times[i - 1], step);
}

void TrendTest::windowFollowsNewValues()
{
    TrendWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The object names looked up here are the ones the window's own code uses to find its plot,
    // save button, statistics label and span box.
    QCOMPARE(window.objectName(), QStringLiteral("trendWindow"));
    QVERIFY(window.isWindow());
    QVERIFY(window.findChild<QWidget *>(QStringLiteral("trendPlot")));
    auto *save = window.findChild<QPushButton *>(QStringLiteral("cmdSavePng"));
    QVERIFY(save);
    QCOMPARE(save->text(), QStringLiteral("Save as PNG"));
    auto *stats = window.findChild<QLabel *>(QStringLiteral("lblTrendStats"));
    QVERIFY(stats);
    QCOMPARE(stats->textFormat(), Qt::PlainText);
    auto *span = window.findChild<QComboBox *>(QStringLiteral("cboTrendSpan"));
    QVERIFY(span);
    // The window starts with a 10-minute span and, with no samples, its statistics label says so.
    QCOMPARE(window.spanMinutes(), 10);
    QCOMPARE(stats->text(), QStringLiteral("No weights in the last 10 minutes."));

    // Five minutes ago, then now: both in the ten minutes shown.
    const QDateTime now = QDateTime::currentDateTime();
    window.addSample(now.addSecs(-300), 12.5);
    window.addSample(now, 13.25);
    // QTRY_COMPARE lets the event loop run until the text matches or the wait times out, so the
    // label may be updated after addSample returns. The mean is (12.5 + 13.25) / 2 = 12.875.
    QTRY_COMPARE(stats->text(),
                 QStringLiteral("Newest: 13.25    Minimum: 12.5    Maximum: 13.25    Mean: 12.875"
                                "    (2 weights in the last 10 minutes)"));
    // 12.0 is now both the newest weight and the lowest one, below 12.5.
    window.addSample(now.addMSecs(500), 12.0);
    QTRY_VERIFY2(stats->text().startsWith(QStringLiteral("Newest: 12    Minimum: 12    ")),
                 qPrintable(stats->text()));

    // The last minute holds only the last two.
    span->setCurrentIndex(span->findText(QStringLiteral("1 minute")));
    QCOMPARE(window.spanMinutes(), 1);
    // Only the samples at now and now + 0.5 s lie in the last minute, giving a mean of (13.25 +
    // 12) / 2 = 12.625. A plain QCOMPARE shows that changing the span updates the text at once.
    QCOMPARE(stats->text(),
             QStringLiteral("Newest: 12    Minimum: 12    Maximum: 13.25    Mean: 12.625"
                            "    (2 weights in the last 1 minute)"));
}

void TrendTest::repaintsAFewTimesASecondAtMost()
{
    TrendWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PaintCounter counter;
    window.findChild<QWidget *>(QStringLiteral("trendPlot"))->installEventFilter(&counter);
    // A value every 10 ms for two seconds, far faster than any polling.
    QElapsedTimer clock;
    clock.start();
    int values = 0;
    // About 200 samples arrive in two seconds, one every 10 ms or a little more.
    while (clock.elapsed() < 2000) {
        window.addSample(QDateTime::currentDateTime(), double(values++ % 100));
        QTest::qWait(10);
    }
    const double seconds = double(clock.elapsed()) / 1000.0;
    qInfo("%d values, %d paints in %.1f s", values, counter.paints, seconds);
    QVERIFY(counter.paints >= 1);
    // Allows four paints a second plus two. For example, 2.1 s gives int(8.4) + 2 = 10 paints at
    // most.
    QVERIFY2(counter.paints <= int(seconds * 4) + 2, qPrintable(QString::number(counter.paints)));
    // Limiting the paints does not drop data: every sample added is still kept in the series.
    QCOMPARE(qsizetype(window.series().samples().size()), qsizetype(values));
}

void TrendTest::savesThePicture()
{
    TrendWindow window;
    window.resize(800, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QDateTime now = QDateTime::currentDateTime();
    // 240 samples 500 ms apart cover the 120 s before now, well inside the default 10-minute span.
    // Their weights swing between 5 and 15.
    for (int n = 0; n < 240; ++n)
        window.addSample(now.addMSecs(500 * (n - 240)), 10 + 5 * std::sin(n / 20.0));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trend.png"));
    QString error;
    QVERIFY2(window.savePng(path, &error), qPrintable(error));
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage image = reader.read();
    QVERIFY(!image.isNull());
    const QWidget *sheet = window.findChild<QWidget *>(QStringLiteral("trendSheet"));
    // The saved picture is the "trendSheet" widget in device pixels, so its size is the widget
    // size times the pixel ratio.
    QCOMPARE(image.size(), sheet->size() * sheet->devicePixelRatio());
    // The line is in the picture: a good many pixels mostly of its blue (the
    // rest is white, grey and black).
    int linePixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Counts the pixels whose blue exceeds red by more than 60. White, grey and black have
            // equal channels, so they never count.
            linePixels += c.blue() - c.red() > 60;
        }
    }
    QVERIFY2(linePixels > 200, qPrintable(QString::number(linePixels)));

    // Refusals name the file and the reason; nothing is written.
    const struct {
        QString path;
        QString reason;
    } refused[] = {
        {QString(), QStringLiteral("No file name")},
        {dir.path(), QStringLiteral("it is a folder")},
        {dir.filePath(QStringLiteral("missing/trend.png")), QString()},
    };
    for (const auto &r : refused) {
        error.clear();
        QVERIFY(!window.savePng(r.path, &error));
        // The path is compared in native form, so the message must show it with the platform's
        // separators.
        QVERIFY2(error.contains(r.reason) && error.contains(QDir::toNativeSeparators(r.path)),
                 qPrintable(error));
    }
    // Only the one good save left a file, so none of the refused saves wrote anything.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("trend.png")});
}

QTEST_MAIN(TrendTest)
#include "tst_trend.moc"
