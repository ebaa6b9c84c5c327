#pragma once

#include "record/WeightRow.h"
#include "trend/WeightSeries.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>
#include <array>

class QComboBox;
class QLabel;
class QPushButton;
class TrendPlot;

// The trend view: a window of its own with the weight over the last minutes,
// the newest value and the minimum, maximum and mean of what is shown, and
// "Save as PNG". It keeps the last hour while hidden, so it can be created at
// start and fed every weight; while shown it repaints at most four times a
// second.
class TrendWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr std::array<int, 3> SpanChoices{1, 10, 60}; // minutes
    static constexpr int DefaultSpan = 10;

    explicit TrendWindow(QWidget *parent = nullptr);

    int spanMinutes() const { return m_spanMinutes; }
    void setSpanMinutes(int minutes);
    const trend::WeightSeries &series() const { return m_series; }

    // Writes the chart with its figures to path as a PNG image, replacing the
    // file whole or not at all. On failure returns false with a plain-text
    // message naming the file in *error.
    bool savePng(const QString &path, QString *error);

public slots:
    void addSample(const QDateTime &time, double weight);
    // An answer to a poll: its weight, or a gap when it held none.
    void addRow(const record::WeightRow &row);
    // The line breaks before the next sample (the controller went away).
    void addGap();
    // The polling interval; a step three times as long breaks the line. Without
    // it the interval is inferred from the recent steps.
    void setSampleInterval(int milliseconds);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void saveWithDialog();

    trend::WeightSeries m_series;
    int m_spanMinutes = DefaultSpan;
    bool m_changed = false;
    int m_quietTicks = 0;
    QTimer m_refreshTimer;

    QComboBox *m_spanChoice = nullptr;
    QPushButton *m_saveButton = nullptr;
    QWidget *m_sheet = nullptr; // what the PNG shows: the chart and its figures
    TrendPlot *m_plot = nullptr;
    QLabel *m_statsLine = nullptr;
};
