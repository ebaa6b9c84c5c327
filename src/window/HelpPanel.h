#pragma once

#include <QGroupBox>

class QPushButton;

// The help panel: how to set the program up, over the main view until closed.
class HelpPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit HelpPanel(QWidget *parent);

    QPushButton *closeButton() const { return m_closeButton; }

private:
    QPushButton *m_closeButton = nullptr;
};
