#pragma once

#include "PseudoTerminal.h"
#include "SimOptions.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>
#include <array>

// The controller's side of the line: answers probes, reports a weight that
// moves like a real scale's, keeps six set values and tares.
class Controller : public QObject {
    Q_OBJECT
public:
    explicit Controller(const SimOptions &options, QObject *parent = nullptr);

    bool start(QString *error);
    QString devicePath() const { return m_pty.devicePath(); }
    void stop();

    // The reply to one command without its line end; empty for none.
    QByteArray replyTo(const QString &command);
    double weight() const;

private:
    void received(const QByteArray &bytes);
    void queueLine(const QByteArray &line, int delayMs);
    void queueBytes(const QByteArray &bytes, int delayMs);
    void stepLoad();
    void sendNoiseLine();
    void sendNoiseBytes();
    void floodTick();
    void unplug();
    void replug();
    void log(const QString &command);

    SimOptions m_options;
    PseudoTerminal m_pty;
    QRandomGenerator m_random;
    QFile m_log;
    QByteArray m_partial;
    QElapsedTimer m_clock;
    qint64 m_nextSendAt = 0;
    int m_probesSeen = 0;

    double m_load = 12.5; // kg on the pan
    double m_tare = 0.0;
    std::array<QByteArray, 7> m_setValues{QByteArray(), "10", "1.000", "0", "0", "0", "0"};

    QTimer m_loadTimer;
    QTimer m_noiseLineTimer;
    QTimer m_noiseByteTimer;
    QTimer m_floodTimer;
    qint64 m_floodSent = 0;
    QElapsedTimer m_floodClock;
};
