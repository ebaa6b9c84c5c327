/*
 * Paints the weight series, held by reference, over the span that showSpan sets. Each paint asks
 * the series for its statistics over the span and builds a value axis from their minimum and
 * maximum. It sizes the plot area to the widest value label, then draws the value grid, the time
 * ticks on the local clock, the line from the series' runs and a dot on the newest sample. The
 * widget keeps only the span: a change to the series shows at the next repaint, which showSpan
 * requests.
 */
#include "window/TrendPlot.h"

#include "trend/Ticks.h"
#include "trend/WeightSeries.h"
#include "window/Look.h"

#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor Line(0, 90, 170);

} // namespace

TrendPlot::TrendPlot(const trend::WeightSeries &series, QWidget *parent)
    : QWidget(parent), m_series(series)
{
    setObjectName(QStringLiteral("trendPlot"));
    setMinimumSize(360, 200);
    // Every paint fills the whole rect first, so Qt need not clear the background before calling
    // paintEvent.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TrendPlot::showSpan(qint64 from, qint64 to)
{
    m_from = from;
    m_to = to;
    // update only schedules a repaint, and several calls before the next paint are merged into
    // one.
    update();
}

void TrendPlot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), look::PlotPaper);
    p.setPen(look::PlotInk);
    const QFontMetrics metrics = fontMetrics();

    const trend::Stats stats = m_series.stats(m_from, m_to);
    const int textHeight = metrics.height();
    const trend::ValueAxis axis =
        trend::valueAxis(stats.minimum, stats.maximum, std::max(2, height() / (3 * textHeight)));
    const QLocale locale;
    const std::vector<double> values = axis.ticks();
    QStringList valueLabels;
    int labelWidth = 0;
    for (double v : values) {
        valueLabels << locale.toString(v, 'f', axis.decimals);
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(valueLabels.back()));
    }
    // The area leaves two pads and the widest label on the left, one pad on the right and above,
    // and a text row plus two pads below: with 40 px labels and a pad of 6, a 400 px wide widget
    // gets an area from x 52, 342 px wide.
    const QRect area(labelWidth + 2 * look::PlotPad, look::PlotPad,
                     width() - labelWidth - 3 * look::PlotPad,
                     height() - textHeight - 3 * look::PlotPad);
    // Too small a widget is left as bare paper, without scales or line.
    if (area.width() < 2 || area.height() < 2)
        return;
    const auto yOf = [&](double weight) {
        // Maps axis.low to the area's bottom and axis.high to its top: with low 0, high 20, bottom
        // 300 and height 280, a weight of 5 lands at 300 - 0.25 × 280 = 230.
        return area.bottom() - (weight - axis.low) / (axis.high - axis.low) * area.height();
    };

    // Value scale.
    for (size_t i = 0; i < values.size(); ++i) {
        const int y = int(std::lround(yOf(values[i])));
        p.setPen(look::PlotGrid);
        p.drawLine(area.left(), y, area.right(), y);
        p.setPen(look::PlotInk);
        p.drawText(QRect(look::PlotPad, y - textHeight / 2, labelWidth, textHeight),
                   Qt::AlignRight | Qt::AlignVCenter, valueLabels[int(i)]);
    }

    // Time scale, on the local clock.
    const QDateTime now = QDateTime::currentDateTime();
    // Time ticks stay at least two label widths of "00:00:00" apart, with at least 2 of them.
    const int maxTimeTicks =
        std::max(2, area.width() / (metrics.horizontalAdvance(QStringLiteral("00:00:00")) * 2));
    const trend::TimeTicks times =
        trend::timeTicks(m_from, m_to, maxTimeTicks, now.offsetFromUtc());
    const QString timeFormat =
        times.step < 60 * 1000 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
    // An empty or reversed span gives a scale of zero, which puts every x on the area's left edge
    // rather than dividing by zero.
    const double xScale = m_to > m_from ? double(area.width()) / double(m_to - m_from) : 0;
    for (qint64 t : times.times) {
        const int x = area.left() + int(std::lround(double(t - m_from) * xScale));
        p.setPen(look::PlotGrid);
        p.drawLine(x, area.top(), x, area.bottom());
        p.setPen(look::PlotInk);
        const QString label = QDateTime::fromMSecsSinceEpoch(t).toString(timeFormat);
        const int w = metrics.horizontalAdvance(label);
        p.drawText(QRect(x - w / 2, area.bottom() + look::PlotPad, w, textHeight), Qt::AlignCenter,
                   label);
    }
    p.setPen(look::PlotInk);
    p.drawRect(area.adjusted(0, 0, -1, -1));

    // The line, as separate segments: Qt strokes a long polyline wider than a
    // device pixel through its path stroker, some 30 times slower.
    p.setRenderHint(QPainter::Antialiasing);
    // The clip keeps antialiased strokes and points inside the frame, off the labels.
    p.setClipRect(area);
    p.setPen(QPen(Line, 1.5));
    std::vector<QLineF> segments;
    // The series hands back runs that are already broken at gaps, with x in pixels from the area's
    // left. A run of one value has no segment, so it is drawn as a point.
    for (const trend::Run &run : m_series.line(m_from, m_to, area.width())) {
        QPointF previous(area.left() + run.front().x, yOf(run.front().weight));
        if (run.size() == 1)
            p.drawPoint(previous); // a lone value between gaps
        for (size_t i = 1; i < run.size(); ++i) {
            const QPointF next(area.left() + run[i].x, yOf(run[i].weight));
            segments.emplace_back(previous, next);
            previous = next;
        }
    }
    // All runs go to the painter in one drawLines call.
    p.drawLines(segments.data(), int(segments.size()));
    // The newest value as a dot, whole even at the edge.
    p.setClipping(false);
    if (stats.count > 0) {
        // The second index is one past the last sample in the span, so last - 1 is the newest one
        // shown; this is read only when stats.count is above zero.
        const qsizetype last = m_series.indexesIn(m_from, m_to).second;
        const trend::Sample &newest = m_series.samples()[size_t(last - 1)];
        p.setBrush(Line);
        p.setPen(Qt::NoPen);
        p.drawEllipse(
            QPointF(area.left() + double(newest.time - m_from) * xScale, yOf(newest.weight)), 3, 3);
    }
}
