#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QString>

// The controller's serial line as a program on the host sees it, opened
// through a port's link: commands out, reply lines back.
class SerialLine {
public:
    bool open(const QString &linkPath);
    void close() { m_port.close(); }
    QString errorString() const { return m_port.errorString(); }
    // A command without a reply.
    void send(const QByteArray &command);
    // The reply line to a command, or what arrived of it within `timeoutMs`.
    QByteArray ask(const QByteArray &command, int timeoutMs = 3000);
    // What arrives, without asking, until it holds `text` or the time is up.
    QByteArray readUntil(const QByteArray &text, int timeoutMs);
    // Sends the line over and over, back to back at the line's speed, for this long.
    void repeat(const QByteArray &line, int ms);
    // Asks until the reply is (or, with `is` false, is no longer) `reply`; the last reply.
    // The emulated controller's load profile runs in emulated time, which on a
    // loaded machine falls far behind the clock on the wall: the wait is long.
    QByteArray askUntil(const QByteArray &command, const QByteArray &reply, bool is = true,
                        int timeoutMs = 120000);

private:
    QSerialPort m_port;
};
