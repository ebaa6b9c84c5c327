#pragma once

#include "platform/SerialControl.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace devicelink {

// A command as it goes out: its text and one CR, then, for all but the probe,
// a 0.1 s pause that paces the controller.
struct Command {
    QString text;
    bool pauseAfter = true;
};

// How a sequence ended: sent whole, or not, with the port's reason.
struct SendResult {
    bool sent = true;
    platform::PortFailure failure;
};

// Commands out, lines in. Commands come in sequences (a probe, a poll,
// "TARE", the six of "Read" or "Send"); a sequence asked for while another is
// under way waits for it, so sequences never interleave and none is dropped
// unseen: every sequence ends exactly once, sent or with a reason.
class DeviceLink : public QObject {
    Q_OBJECT
public:
    static constexpr int PauseMs = 100;

    using Done = std::function<void(const SendResult &result)>;

    explicit DeviceLink(platform::SerialControl &port, QObject *parent = nullptr);

    void sendSequence(const QList<Command> &commands, Done done = {});
    void sendSequence(const QStringList &commands, Done done = {});
    void sendCommand(const QString &command, Done done = {})
    {
        sendSequence({Command{command}}, done);
    }
    // Runs an action of the user's once what was asked for before has gone out.
    void whenSent(std::function<void()> action);
    // Starts the pause after a command; what is queued waits for its end.
    void pauseAfterCommand();
    // Ends every sequence still waiting with this reason (the port was lost or
    // closed); waiting actions still run, in order.
    void dropCommands(const platform::PortFailure &reason);
    // Forgets everything that waits, telling no one (the program ends).
    void clear();
    // A command is being paused after, or sequences wait.
    bool busy() const { return !m_quietUntil.hasExpired() || !m_queue.isEmpty(); }

signals:
    void lineReceived(const QString &line);
    // A command has gone out whole; the rest of its sequence has not yet.
    void commandSent(const QString &command);

private:
    struct Sequence {
        quint64 id;
        QList<Command> commands;
        Done done;
    };
    void sendNext();
    void finish(quint64 id, const SendResult &result);

    platform::SerialControl &m_port;
    QList<Sequence> m_queue;
    quint64 m_nextId = 0;
    bool m_sending = false; // sendNext() is running further up the stack
    // The pause is a deadline; the timer runs only while something waits for
    // it, so a lone poll costs no extra wake-up.
    QDeadlineTimer m_quietUntil;
    QTimer m_pause;
};

} // namespace devicelink
