#pragma once

#include "PseudoTerminal.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <functional>

// The controller's end of the line in a test: records every command the
// program sends (with the time it arrived) and answers through a responder.
class ControllerPeer : public QObject {
    Q_OBJECT
public:
    struct Command {
        QString text;
        qint64 atMs;
    };
    // Reply bytes for a command; empty for no reply.
    using Responder = std::function<QByteArray(const QString &command)>;

    explicit ControllerPeer(QObject *parent = nullptr);

    bool plugIn(const QString &linkPath);
    void unplug();
    void send(const QByteArray &bytes) { m_pty.write(bytes); }
    void setResponder(Responder responder) { m_responder = std::move(responder); }
    // Answers "AT" with "OK" and "PV01?" with the given weight text.
    void answerLikeAController(const QByteArray &weight = "12.50");

    const QList<Command> &commands() const { return m_commands; }
    QList<qint64> timesOf(const QString &command) const;
    int count(const QString &command) const { return int(timesOf(command).size()); }
    bool waitFor(const QString &command, int occurrences = 1, int timeoutMs = 5000) const;
    // One more of the command than has come so far.
    bool waitForAnother(const QString &command, int timeoutMs) const
    {
        return waitFor(command, count(command) + 1, timeoutMs);
    }
    const QByteArray &rawBytes() const { return m_raw; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    void clear();

    PseudoTerminal &pty() { return m_pty; }

private:
    void take(const QByteArray &bytes);

    PseudoTerminal m_pty;
    QString m_linkPath;
    QElapsedTimer m_clock;
    QList<Command> m_commands;
    QByteArray m_partial;
    QByteArray m_raw;
    Responder m_responder;
};
