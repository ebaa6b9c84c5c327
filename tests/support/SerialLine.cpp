#include "SerialLine.h"

#include <QElapsedTimer>
#include <QFileInfo>

bool SerialLine::open(const QString &linkPath)
{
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
    while ((received == reply) != is && waited.elapsed() < timeoutMs)
        received = ask(command);
    return received;
}
