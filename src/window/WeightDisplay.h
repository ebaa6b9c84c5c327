#pragma once

#include <QGroupBox>

class QLabel;
class QPushButton;

// A process value's frame ("PV01:", "PV02:"): the weight in large digits, the
// user's label under it and a TARE button. The weight the controller sends is
// green while live and grey once stale, so nobody takes an old one for new.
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

private:
    QLabel *m_weight = nullptr;
    QLabel *m_name = nullptr;
    QPushButton *m_tareButton = nullptr;
};
