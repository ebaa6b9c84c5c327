#include "PseudoTerminal.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLockFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

namespace {

// Qt's serial ports lock a device with a file named after it, in the first of
// these folders a program may write to. Closing a port frees the device before
// the file goes, so a terminal opened at that moment can get the number of one
// whose lock another program still holds, and nobody can open it until then.
bool lockedByAnotherProgram(const QString &devicePath)
{
    static const char *const folders[] = {"/var/lock",         "/etc/locks", "/var/spool/locks",
                                          "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                          "/var/lock/lockdev", "/run/lock"};
    QString name = devicePath.startsWith(QLatin1String("/dev/")) ? devicePath.mid(5) : devicePath;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char *folder : folders) {
        const QFileInfo info(QString::fromLatin1(folder));
        if (!info.isDir() || !info.isWritable())
            continue;
        // Taken and given back at once when free (or only stale).
        QLockFile lock(info.filePath() + QStringLiteral("/LCK..") + name);
        return !lock.tryLock(0);
    }
    return false;
}

} // namespace

PseudoTerminal::PseudoTerminal(QObject *parent) : QObject(parent) {}

PseudoTerminal::~PseudoTerminal()
{
    close();
    removeLink();
}

bool PseudoTerminal::open()
{
    close();
    char name[256] = {};
    termios raw{};
    ::cfmakeraw(&raw);
    // A terminal whose number is still locked is kept open while the next is
    // opened, so the next gets another number.
    QList<int> locked;
    bool opened = false;
    while (!opened) {
        if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0)
            break;
        opened = locked.size() >= 16 || !lockedByAnotherProgram(QString::fromLocal8Bit(name));
        if (!opened)
            locked << m_master << m_slave;
    }
    const int error = errno;
    for (int fd : std::as_const(locked))
        ::close(fd);
    if (!opened) {
        m_error = QString::fromLocal8Bit(std::strerror(error));
        m_master = m_slave = -1;
        return false;
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_devicePath = QString::fromLocal8Bit(name);
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PseudoTerminal::readAvailable);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PseudoTerminal::flush);
    return true;
}

void PseudoTerminal::close()
{
    // May run inside a notifier's own signal, so they go later.
    for (QSocketNotifier **notifier : {&m_notifier, &m_writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
    m_outgoing.clear();
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_master = m_slave = -1;
}

bool PseudoTerminal::linkAt(const QString &linkPath)
{
    removeLink();
    QFile::remove(linkPath);
    if (!QFile::link(m_devicePath, linkPath)) {
        m_error = QStringLiteral("cannot create link %1").arg(linkPath);
        return false;
    }
    m_linkPath = linkPath;
    return true;
}

void PseudoTerminal::removeLink()
{
    if (!m_linkPath.isEmpty())
        QFile::remove(m_linkPath);
    m_linkPath.clear();
}

bool PseudoTerminal::write(const QByteArray &data)
{
    if (m_master < 0)
        return false;
    m_outgoing += data;
    flush();
    return true;
}

// Writes what the line takes now; the rest waits for the reader, without
// blocking the event loop (the reader may live in the same thread).
void PseudoTerminal::flush()
{
    while (m_master >= 0 && !m_outgoing.isEmpty()) {
        const ssize_t n = ::write(m_master, m_outgoing.constData(), size_t(m_outgoing.size()));
        if (n > 0) {
            m_outgoing.remove(0, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN) {
            m_outgoing.clear();
            break;
        } else {
            break;
        }
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(m_master >= 0 && !m_outgoing.isEmpty());
}

void PseudoTerminal::readAvailable()
{
    char buffer[4096];
    while (m_master >= 0) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            emit received(QByteArray(buffer, n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return; // EAGAIN: drained
    }
}
