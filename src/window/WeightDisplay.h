#pragma once

#include "link/StatusReply.h"

#include <QGroupBox>

class QLabel;
class QPushButton;

// A process value's frame ("PV01:", "PV02:"): the weight in large digits, the
// user's label under it and a TARE button. The weight the controller sends is
// green while live and grey once stale, so nobody takes an old one for new.
// The first frame also shows the controller's weighing status, when it
// reports one: stable or in motion and the centre of zero beside the weight,
// and over or under range in place of the number.
class WeightDisplay : public QGroupBox {
    Q_OBJECT
public:
    // index is 1 or 2, as the frame is labelled.
    WeightDisplay(int index, QWidget *parent);

    QLabel *weight() const { return m_weight; }
    QPushButton *tareButton() const { return m_tareButton; }

    void setName(const QString &name);
    void showWeight(const QString &shown);
    void showStale();
    // Only the first frame has a status to show.
    void showStatus(const devicelink::WeighingStatus &status);

private:
    void showReading();

    QLabel *m_weight = nullptr;
    QLabel *m_name = nullptr;
    QPushButton *m_tareButton = nullptr;
    QLabel *m_stable = nullptr;
    QLabel *m_zero = nullptr;
    QString m_number = QStringLiteral("-"); // the latest weight, shown unless out of range
    bool m_live = true;                     // grey only once a weight has gone stale
    devicelink::WeighingStatus m_status;
};
