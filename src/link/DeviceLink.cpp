#include "link/DeviceLink.h"

namespace devicelink {

DeviceLink::DeviceLink(platform::SerialControl &port, QObject *parent)
    : QObject(parent), m_port(port)
{
    m_pause.setSingleShot(true);
    m_pause.setTimerType(Qt::PreciseTimer);
    connect(&m_pause, &QTimer::timeout, this, &DeviceLink::sendNext);
    connect(&m_port, &platform::SerialControl::lineReceived, this, &DeviceLink::lineReceived);
}

void DeviceLink::sendSequence(const QList<Command> &commands, Done done)
{
    m_queue.append({m_nextId++, commands, std::move(done)});
    if (!m_pause.isActive())
        sendNext();
}

void DeviceLink::sendSequence(const QStringList &commands, Done done)
{
    QList<Command> sequence;
    for (const QString &text : commands)
        sequence.append({text});
    sendSequence(sequence, std::move(done));
}

void DeviceLink::pauseAfterCommand()
{
    m_quietUntil = QDeadlineTimer(std::chrono::milliseconds(PauseMs), Qt::PreciseTimer);
}

void DeviceLink::whenSent(std::function<void()> action)
{
    sendSequence(QList<Command>{}, [action = std::move(action)](const SendResult &) { action(); });
}

void DeviceLink::dropCommands(const platform::PortFailure &reason)
{
    // Taken out of the queue before anyone is told: a completion may queue
    // or drop commands itself.
    QList<Sequence> dropped;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (it->commands.isEmpty()) {
            ++it;
        } else {
            dropped.append(std::move(*it));
            it = m_queue.erase(it);
        }
    }
    for (const Sequence &sequence : dropped) {
        if (sequence.done)
            sequence.done({false, reason});
    }
    if (!m_pause.isActive())
        sendNext();
}

void DeviceLink::clear()
{
    m_queue.clear();
    m_pause.stop();
    m_quietUntil = QDeadlineTimer();
}

// One command leaves, then the pause; what is queued leaves when it has
// passed. No event loop runs inside a sender, and nothing here keeps hold of
// a queue entry across a call out (a write, a completion): those may change
// the queue, so each step looks it up again.
void DeviceLink::sendNext()
{
    if (m_sending)
        return; // the loop further up the stack carries on with the queue
    m_sending = true;
    while (!m_queue.isEmpty()) {
        const qint64 waitNs = m_quietUntil.remainingTimeNSecs();
        if (waitNs > 0) {
            // Rounded up: the timer never ends the pause early.
            m_pause.start(int((waitNs + 999'999) / 1'000'000));
            break;
        }
        const quint64 id = m_queue.first().id;
        if (m_queue.first().commands.isEmpty()) {
            finish(id, {});
            continue;
        }
        const Command command = m_queue.first().commands.takeFirst();
        const bool last = m_queue.first().commands.isEmpty();
        if (!m_port.write(command.text.toLatin1() + '\r')) {
            // The rest of a sequence means nothing without its start.
            finish(id, {false, m_port.lastFailure()});
            continue;
        }
        if (command.pauseAfter)
            pauseAfterCommand();
        emit commandSent(command.text);
        if (last)
            finish(id, {});
    }
    m_sending = false;
}

void DeviceLink::finish(quint64 id, const SendResult &result)
{
    const auto it = std::find_if(m_queue.begin(), m_queue.end(),
                                 [id](const Sequence &sequence) { return sequence.id == id; });
    if (it == m_queue.end())
        return; // already ended (dropped meanwhile)
    const Done done = std::move(it->done);
    m_queue.erase(it);
    if (done)
        done(result);
}

} // namespace devicelink
