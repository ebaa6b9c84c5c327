#include "link/DeviceLink.h"

#include "platform/SerialControl.h"

namespace devicelink {

DeviceLink::DeviceLink(platform::SerialControl &port, QObject *parent)
    : QObject(parent), m_port(port)
{
    m_pause.setSingleShot(true);
    m_pause.setTimerType(Qt::PreciseTimer);
    connect(&m_pause, &QTimer::timeout, this, &DeviceLink::sendNext);
    connect(&m_port, &platform::SerialControl::onComm, this, &DeviceLink::receiveChars);
}

void DeviceLink::sendSequence(const QStringList &commands, Done done)
{
    m_queue.enqueue({commands, std::move(done)});
    if (!m_pause.isActive())
        sendNext();
}

void DeviceLink::pauseAfterCommand()
{
    m_quietUntil = QDeadlineTimer(std::chrono::milliseconds(PauseMs), Qt::PreciseTimer);
}

void DeviceLink::whenSent(std::function<void()> action)
{
    sendSequence({}, [action = std::move(action)](bool) { action(); });
}

void DeviceLink::dropCommands()
{
    m_queue.removeIf([](const Sequence &sequence) { return !sequence.commands.isEmpty(); });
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
// passed. No event loop runs inside a sender, so nothing re-enters it, and a
// sequence asked for from a completion waits its turn like any other.
void DeviceLink::sendNext()
{
    while (!m_queue.isEmpty()) {
        const qint64 waitNs = m_quietUntil.remainingTimeNSecs();
        if (waitNs > 0) {
            // Rounded up: the timer never ends the pause early.
            m_pause.start(int((waitNs + 999'999) / 1'000'000));
            return;
        }
        Sequence &sequence = m_queue.head();
        if (sequence.commands.isEmpty()) {
            finishSequence(true);
            continue;
        }
        const QString command = sequence.commands.takeFirst();
        if (!m_port.setOutput(command.toLatin1() + '\r')) {
            // The rest of a sequence means nothing without its start.
            finishSequence(false);
            continue;
        }
        pauseAfterCommand();
        if (sequence.commands.isEmpty())
            finishSequence(true);
    }
}

void DeviceLink::finishSequence(bool sent)
{
    const Done done = m_queue.dequeue().done;
    if (done)
        done(sent);
}

void DeviceLink::receiveChars()
{
    if (m_port.commEvent() != platform::SerialControl::ReceiveEvent)
        return;
    // Each line is handed on before the next character is read, so a handler
    // sees the lines in order and can close the port between two of them.
    while (m_port.inBufferCount() > 0) {
        for (const char c : m_port.input()) {
            if (auto line = m_rxLine.push(c))
                emit lineReceived(*line);
        }
    }
}

} // namespace devicelink
