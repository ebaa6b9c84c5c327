#pragma once

#include "calibration/CalibrationRules.h"

#include <QList>
#include <QWidget>
#include <optional>

// The loads of a calibration as points of reading against mass, with the
// line the new factor fits through zero and the line a calibrated scale
// reads along (reading = mass). The load a refused fit names is drawn apart.
class CalibrationPlot : public QWidget {
    Q_OBJECT
public:
    explicit CalibrationPlot(QWidget *parent = nullptr);

    // The readings were taken with oldFactor; newFactor is the fit, if any.
    void showFit(const QList<calibration::CalibrationPoint> &points, double oldFactor,
                 std::optional<double> newFactor, int misfit);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<calibration::CalibrationPoint> m_points;
    double m_oldFactor = 1;
    std::optional<double> m_newFactor;
    int m_misfit = -1;
};
