#pragma once

#include "control/StatusTone.h"

#include <QLabel>

// The status line: what the session says, on the colour of its tone. Its
// tooltip tells why, with the serial devices there are, what keeps the
// weights from the broker and which settings file is in use.
class StatusLine : public QLabel {
    Q_OBJECT
public:
    explicit StatusLine(QWidget *parent);

    void showStatus(const QString &text, control::StatusTone tone, const QString &detail);
    void setSerialDevices(const QString &devices);
    void setPublishProblem(const QString &problem);
    void setSettingsFileNote(const QString &note);

private:
    void showDetail();

    QString m_detail;           // why the line says what it says
    QString m_serialDevices;    // the serial devices there are, last listed
    QString m_publishProblem;   // what keeps the weights from the broker
    QString m_settingsFileNote; // which file the settings came from, as last loaded
};
