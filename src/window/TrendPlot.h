#pragma once

#include <QWidget>

namespace trend {
class WeightSeries;
}

// The trend chart: the weight over a span of time, with scales that follow
// what is shown. Painting costs at most a pass over the shown samples and a
// few points per pixel column.
class TrendPlot : public QWidget {
    Q_OBJECT
public:
    explicit TrendPlot(const trend::WeightSeries &series, QWidget *parent = nullptr);

    // The span shown, in milliseconds since the epoch; repaints.
    void showSpan(qint64 from, qint64 to);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const trend::WeightSeries &m_series;
    qint64 m_from = 0;
    qint64 m_to = 0;
};
