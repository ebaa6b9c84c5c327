/*
 * Drives a serial port at 9600 baud, opened through a link. Commands go out ending in a carriage
 * return, and input is gathered in 50 ms waits until an expected ending or text arrives or the
 * deadline passes. askUntil repeats ask, which clears old input before each command.
 */
#include "SerialLine.h"

#include <QElapsedTimer>
#include <QFileInfo>

bool SerialLine::open(const QString &linkPath)
{
    // The port name is the link's target, so the link must exist before open is called.
    m_port.setPortName(QFileInfo(linkPath).symLinkTarget());
    m_port.setBaudRate(9600);
    return m_port.open(QIODevice::ReadWrite);
}

void SerialLine::send(const QByteArray &command)
{
    m_port.write(command + '\r');
    m_port.waitForBytesWritten(1000);
}

QByteArray SerialLine::ask(const QByteArray &command, int timeoutMs)
{
    m_port.readAll(); // nothing left over from before
    m_port.write(command + '\r');
    QByteArray received;
    QElapsedTimer waited;
    waited.start();
    // On timeout the partial reply is returned as it stands, and may be empty.
    while (!received.endsWith("\r\n") && waited.elapsed() < timeoutMs) {
        m_port.waitForReadyRead(50);
        received += m_port.readAll();
    }
    return received;
}

QByteArray SerialLine::askUntil(const QByteArray &command, const QByteArray &reply, bool is,
                                int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    QByteArray received = ask(command);
    // With is true this loops while the reply differs; with is false, while it matches. The last
    // ask may run up to 3000 ms past timeoutMs.
    while ((received == reply) != is && waited.elapsed() < timeoutMs)
        received = ask(command);
    return received;
}

QByteArray SerialLine::readUntil(const QByteArray &text, int timeoutMs)
{
    QByteArray received;
    QElapsedTimer waited;
    waited.start();
    while (!received.contains(text) && waited.elapsed() < timeoutMs) {
        m_port.waitForReadyRead(50);
        received += m_port.readAll();
    }
    return received;
}

void SerialLine::repeat(const QByteArray &line, int ms)
{
    QElapsedTimer sending;
    sending.start();
    qint64 written = 0;
    // The inner loop keeps writing until 960 bytes per second plus 64 have gone out, e.g. 544
    // bytes after 500 ms.
    while (sending.elapsed() < ms) {
        // A little ahead of what 9600 baud carries, never far: the line is
        // busy, not backed up (the emulator takes whatever is written).
        while (written < sending.elapsed() * 960 / 1000 + 64)
            written += m_port.write(line);
        m_port.waitForBytesWritten(10);
        m_port.waitForReadyRead(10);
        // Incoming bytes are dropped so they do not pile up unread.
        m_port.readAll();
    }
    // Drains the queued bytes, and stops early if a one-second wait writes nothing.
    while (m_port.bytesToWrite() > 0 && m_port.waitForBytesWritten(1000)) {
    }
}
