#pragma once

#include "link/LineAssembler.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace platform {
class SerialControl;
}

namespace devicelink {

// Commands out, lines in. Each command goes out as its text and one CR and is
// followed by a 0.1 s pause that paces the controller. Commands come in
// sequences (a poll, "TARE", the six of "Read" or "Send"); a sequence asked
// for while another is under way waits for it, so sequences never interleave
// and none is dropped. Received characters become lines whenever they come.
class DeviceLink : public QObject {
    Q_OBJECT
public:
    static constexpr int PauseMs = 100;

    // Called once a sequence has gone out whole (true), or when a command
    // could not be sent (false); the port's lastFailure() says why.
    using Done = std::function<void(bool sent)>;

    explicit DeviceLink(platform::SerialControl &port, QObject *parent = nullptr);

    void sendSequence(const QStringList &commands, Done done = {});
    // Runs an action of the user's once what was asked for before has gone out.
    void whenSent(std::function<void()> action);
    void sendCommand(const QString &command, Done done = {}) { sendSequence({command}, done); }
    // Starts the pause after a command; what is queued waits for its end.
    void pauseAfterCommand();
    // Forgets the commands waiting to be sent (the port was closed); waiting
    // actions still run, in order.
    void dropCommands();
    // Forgets everything that waits (the program ends).
    void clear();
    // A command is being paused after, or sequences wait.
    bool busy() const { return !m_quietUntil.hasExpired() || !m_queue.isEmpty(); }

    const LineAssembler &rxLine() const { return m_rxLine; }

signals:
    void lineReceived(const QString &line);

private:
    struct Sequence {
        QStringList commands;
        Done done;
    };
    void sendNext();
    void finishSequence(bool sent);
    void receiveChars();

    platform::SerialControl &m_port;
    LineAssembler m_rxLine;
    QQueue<Sequence> m_queue;
    // The pause is a deadline; the timer runs only while something waits for
    // it, so a lone poll costs no extra wake-up.
    QDeadlineTimer m_quietUntil;
    QTimer m_pause;
};

} // namespace devicelink
