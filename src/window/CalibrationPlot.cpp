/*
 * Draws the calibration loads as dots of reading against mass on a plot with a grid, tick labels
 * and axis titles, a dashed reading = mass line and, when a positive new factor is set, the fitted
 * line through zero. showFit stores the points, the old factor, the optional new factor and the
 * misfit index, then asks for a repaint; paintEvent draws only from that stored state. The
 * vertical axis is fitted first, to the largest mass or reading, and its top becomes the top of
 * the horizontal axis's range.
 */
#include "window/CalibrationPlot.h"

#include "trend/Ticks.h"
#include "window/Look.h"

#include <QLocale>
#include <QPainter>

#include <algorithm>

namespace {

const QColor Ideal(150, 150, 150);
const QColor FitLine(0, 90, 170);
const QColor Misfit(210, 30, 30);
// Radius of each load's dot in pixels; the misfit load's ring has twice this radius.
constexpr double Dot = 4.5;

} // namespace

CalibrationPlot::CalibrationPlot(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("calibrationPlot"));
    setMinimumSize(320, 220);
    // paintEvent fills the whole rectangle with the paper colour first, so Qt need not clear the
    // background beforehand.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Replaces all shown state at once. misfit is an index into points; any value outside them, such
// as the field's starting -1, marks no load.
void CalibrationPlot::showFit(const QList<calibration::CalibrationPoint> &points, double oldFactor,
                              std::optional<double> newFactor, int misfit)
{
    m_points = points;
    m_oldFactor = oldFactor;
    m_newFactor = newFactor;
    m_misfit = misfit;
    // update only schedules a repaint, so several calls before the next paint draw once.
    update();
}

void CalibrationPlot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), look::PlotPaper);
    const QFontMetrics metrics = fontMetrics();
    const int textHeight = metrics.height();

    // Both scales start at 0: the fit goes through it, and so does a
    // calibrated scale.
    double highest = 0;
    for (const calibration::CalibrationPoint &point : m_points)
        highest = std::max({highest, point.massKg, point.readingKg});
    // With no points, or only zeros, the axis would span nothing; 1 kg gives it a range.
    if (highest <= 0)
        highest = 1;
    const trend::ValueAxis yAxis =
        trend::valueAxis(0, highest, std::max(2, height() / (3 * textHeight)));
    const QLocale locale;
    const std::vector<double> values = yAxis.ticks();
    QStringList labels;
    int labelWidth = 0;
    for (double v : values) {
        labels << locale.toString(v, 'f', yAxis.decimals);
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(labels.back()));
    }
    // Room on the left for the vertical title and the labels, below for the
    // labels and the horizontal title, and on the right for half the last
    // label.
    const int left = textHeight + labelWidth + 3 * look::PlotPad;
    const QRect area(left, look::PlotPad, width() - left - labelWidth / 2 - 2 * look::PlotPad,
                     height() - 2 * textHeight - 3 * look::PlotPad);
    // A widget too small for a plot shows only the paper.
    if (area.width() < 2 || area.height() < 2)
        return;
    const trend::ValueAxis xAxis = trend::valueAxis(
        0, yAxis.high, std::max(2, area.width() / (metrics.horizontalAdvance(labels.back()) * 3)));
    const auto xOf = [&](double mass) {
        // Linear from the axis range onto the area's width; yOf below counts up from the bottom
        // because screen y grows downwards.
        return area.left() + (mass - xAxis.low) / (xAxis.high - xAxis.low) * area.width();
    };
    const auto yOf = [&](double reading) {
        return area.bottom() - (reading - yAxis.low) / (yAxis.high - yAxis.low) * area.height();
    };

    for (size_t i = 0; i < values.size(); ++i) {
        // Rounded to whole pixels so grid lines stay sharp; antialiasing is turned on only later.
        const int y = int(std::lround(yOf(values[i])));
        p.setPen(look::PlotGrid);
        p.drawLine(area.left(), y, area.right(), y);
        p.setPen(look::PlotInk);
        p.drawText(
            QRect(textHeight + 2 * look::PlotPad, y - textHeight / 2, labelWidth, textHeight),
            Qt::AlignRight | Qt::AlignVCenter, labels[int(i)]);
    }
    for (double mass : xAxis.ticks()) {
        const int x = int(std::lround(xOf(mass)));
        p.setPen(look::PlotGrid);
        p.drawLine(x, area.top(), x, area.bottom());
        p.setPen(look::PlotInk);
        const QString label = locale.toString(mass, 'f', xAxis.decimals);
        const int w = metrics.horizontalAdvance(label);
        p.drawText(QRect(x - w / 2, area.bottom() + look::PlotPad / 2, w, textHeight),
                   Qt::AlignCenter, label);
    }
    p.setPen(look::PlotInk);
    // Shrunk by one pixel because a one-pixel pen would otherwise draw the right and bottom edges
    // just outside the area.
    p.drawRect(area.adjusted(0, 0, -1, -1));
    p.drawText(
        QRect(area.left(), height() - textHeight - look::PlotPad / 2, area.width(), textHeight),
        Qt::AlignCenter, QStringLiteral("Mass (kg)"));
    p.save();
    // The origin moves to the left margin at the area's middle and turns a quarter back, so the
    // title reads upwards, centred on the area's height.
    p.translate(look::PlotPad, area.center().y());
    p.rotate(-90);
    p.drawText(QRect(-area.height() / 2, 0, area.height(), textHeight), Qt::AlignCenter,
               QStringLiteral("Reading (kg)"));
    p.restore();

    // From here on lines and dots are smoothed; the grid, frame and text above were not.
    p.setRenderHint(QPainter::Antialiasing);
    // The lines stop at the frame when they rise above the top of the vertical axis.
    p.setClipRect(area);
    const double end = xAxis.high;
    p.setPen(QPen(Ideal, 1, Qt::DashLine));
    p.drawLine(QPointF(xOf(0), yOf(0)), QPointF(xOf(end), yOf(end)));
    if (m_newFactor && *m_newFactor > 0) {
        // With the old factor the scale reads mass × old / new.
        const double slope = m_oldFactor / *m_newFactor;
        p.setPen(QPen(FitLine, 2));
        p.drawLine(QPointF(xOf(0), yOf(0)), QPointF(xOf(end), yOf(end * slope)));
    }
    // The key and the dots are drawn without clipping, so a dot on the frame shows whole.
    p.setClipping(false);

    // The key, top left, where the lines through zero leave room.
    const auto keyLine = [&](int row, const QPen &pen, const QString &text) {
        // Each key row sits one text line below the one before, starting a pad inside the frame's
        // top.
        const int y = area.top() + look::PlotPad + row * textHeight + textHeight / 2;
        const int x = area.left() + look::PlotPad;
        p.setPen(pen);
        p.drawLine(x, y, x + 3 * look::PlotPad, y);
        p.setPen(look::PlotInk);
        p.drawText(QRect(x + 4 * look::PlotPad, y - textHeight / 2, area.width(), textHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    int row = 0;
    // The fit's row comes first when it is drawn; the reading = mass row follows in the next row.
    if (m_newFactor && *m_newFactor > 0)
        keyLine(row++, QPen(FitLine, 2), QStringLiteral("Fit through zero"));
    keyLine(row, QPen(Ideal, 1, Qt::DashLine), QStringLiteral("Reading = mass"));

    for (int i = 0; i < m_points.size(); ++i) {
        const QPointF at(xOf(m_points[i].massKg), yOf(m_points[i].readingKg));
        // The misfit load gets a ring of twice the dot's radius before its filled dot, which is
        // red too.
        if (i == m_misfit) {
            p.setPen(QPen(Misfit, 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(at, 2 * Dot, 2 * Dot);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(i == m_misfit ? Misfit : look::PlotInk);
        p.drawEllipse(at, Dot, Dot);
    }
}
