/*
 * Plays the controller on a pseudo-terminal. Bytes arriving through the received signal go to
 * take, which splits them into timed commands, passes each command to the responder and writes
 * back any non-empty reply.
 */
#include "ControllerPeer.h"

#include <QTest>

ControllerPeer::ControllerPeer(QObject *parent) : QObject(parent)
{
    // The clock starts at construction, so every atMs and elapsedMs is measured from when the peer
    // was created.
    m_clock.start();
    connect(&m_pty, &PseudoTerminal::received, this, &ControllerPeer::take);
}

bool ControllerPeer::plugIn(const QString &linkPath)
{
    m_linkPath = linkPath;
    return m_pty.open() && m_pty.linkAt(linkPath);
}

void ControllerPeer::unplug()
{
    m_pty.close();
    m_pty.removeLink();
}

void ControllerPeer::answerLikeAController(const QByteArray &weight)
{
    // weight is captured by value, so the responder does not depend on the caller's array.
    setResponder([weight](const QString &command) -> QByteArray {
        if (command == QLatin1String("AT"))
            return "OK\r\n";
        if (command == QLatin1String("PV01?"))
            return "PV01=" + weight + "\r\n";
        return {};
    });
}

QList<qint64> ControllerPeer::timesOf(const QString &command) const
{
    QList<qint64> times;
    for (const Command &c : m_commands)
        if (c.text == command)
            times << c.atMs;
    return times;
}

bool ControllerPeer::waitFor(const QString &command, int occurrences, int timeoutMs) const
{
    QElapsedTimer waited;
    waited.start();
    // Polls with qWait so that the event loop keeps delivering bytes to take; without it, count
    // would never change during the wait.
    while (count(command) < occurrences) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// m_partial is cleared as well, so any half-received command is dropped.
void ControllerPeer::clear()
{
    m_commands.clear();
    m_raw.clear();
    m_partial.clear();
}

void ControllerPeer::take(const QByteArray &bytes)
{
    m_raw += bytes;
    for (char c : bytes) {
        // Only '\r' ends a command, so a '\n' becomes part of the next command's text. A command
        // split across reads waits in m_partial until its '\r' arrives.
        if (c != '\r') {
            m_partial += c;
            continue;
        }
        const QString command = QString::fromLatin1(m_partial);
        m_partial.clear();
        m_commands.append({command, m_clock.elapsed()});
        if (m_responder) {
            const QByteArray reply = m_responder(command);
            if (!reply.isEmpty())
                m_pty.write(reply);
        }
    }
}
