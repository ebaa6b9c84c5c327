#pragma once

#include "control/StatusTone.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QTimer>

// The status line: what the session says, on the colour of its tone. Its
// tooltip tells why, with the serial devices there are, what keeps the
// weights from the broker and which settings file is in use.
class StatusLine : public QLabel {
    Q_OBJECT
public:
    explicit StatusLine(QWidget *parent);

    void showStatus(const QString &text, control::StatusTone tone, const QString &detail);
    // A command the controller would not carry out ("ERR: in motion" after
    // "TARE"). Replies and poll ticks rewrite the line every half second, so
    // the refusal holds the line against them for a while; a fault, a wait or
    // a find replaces it at once.
    void showRefusal(const QString &line);
    void setSerialDevices(const QString &devices);
    void setPublishProblem(const QString &problem);
    // What keeps the recording from being what was chosen.
    void setRecordingNote(const QString &note);
    void setSettingsFileNote(const QString &note);

private:
    void showDetail();

    QString m_detail;             // why the line says what it says
    QString m_serialDevices;      // the serial devices there are, last listed
    QString m_publishProblem;     // what keeps the weights from the broker
    QString m_recordingNote;      // why the recording is not as chosen
    QString m_settingsFileNote;   // which file the settings came from, as last loaded
    QDeadlineTimer m_refusalHeld; // expired unless a refusal holds the line
    QTimer m_lateReply;           // draws a poll tick's text its reply did not replace
};
