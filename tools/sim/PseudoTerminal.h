#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// The far end of a serial line: a pseudo-terminal whose device a program opens
// as its serial port, optionally reached through a symlink. We also hold the
// device side open so the line stays usable while the program reopens it.
class PseudoTerminal : public QObject {
    Q_OBJECT
public:
    explicit PseudoTerminal(QObject *parent = nullptr);
    ~PseudoTerminal() override;

    // Opens a new pseudo-terminal in raw mode; false with errorString() set.
    bool open();
    // Closes our ends: to the program this looks like a pulled cable.
    void close();
    bool isOpen() const { return m_master >= 0; }

    // Points a symlink at the device (replacing an existing link).
    bool linkAt(const QString &linkPath);
    void removeLink();

    QString devicePath() const { return m_devicePath; }
    QString errorString() const { return m_error; }
    int deviceFd() const { return m_slave; }

    // Queues data for the reader; false when the line is closed.
    bool write(const QByteArray &data);
    qsizetype pendingBytes() const { return m_outgoing.size(); }

signals:
    void received(const QByteArray &data);

private:
    void readAvailable();
    void flush();

    int m_master = -1;
    int m_slave = -1;
    QSocketNotifier *m_notifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_outgoing;
    QString m_devicePath;
    QString m_linkPath;
    QString m_error;
};
