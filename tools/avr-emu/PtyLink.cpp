/*
 * Opens a raw 9600-baud pseudo-terminal pair, keeps both ends open, and moves bytes through its
 * non-blocking master side. Reads drain everything waiting, and writes are queued and flushed as
 * far as the line takes them. An optional symlink to the slave device is made with linkAt and
 * removed only if it still points at this device. The destructor removes the link before closing
 * the descriptors.
 */
#include "PtyLink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// What a program that stopped reading is allowed to fall behind by; a real line
// would have lost the bytes too.
constexpr std::size_t MaxPending = 64 * 1024;

} // namespace

PtyLink::~PtyLink()
{
    removeLink();
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

bool PtyLink::open(std::string *error)
{
    char name[256] = {};
    termios raw{};
    ::cfmakeraw(&raw);
    ::cfsetispeed(&raw, B9600);
    ::cfsetospeed(&raw, B9600);
    if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) {
        *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        // Both descriptors go back to -1 so the destructor and the read and write loops treat the
        // link as closed.
        m_master = m_slave = -1;
        return false;
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_devicePath = name;
    return true;
}

bool PtyLink::linkAt(const std::string &path, std::string *error)
{
    struct stat existing {};
    // lstat rather than stat, so a symlink is seen as itself even when its target no longer
    // exists.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            *error = "cannot link at " + path + ": something other than a link is there";
            return false;
        }
        ::unlink(path.c_str());
    }
    if (::symlink(m_devicePath.c_str(), path.c_str()) != 0) {
        *error = "cannot create the link " + path + ": " + std::strerror(errno) +
                 " (does its folder exist and is it writable?)";
        return false;
    }
    m_linkPath = path;
    return true;
}

void PtyLink::removeLink()
{
    if (m_linkPath.empty())
        return;
    // Only our own link: another runner may have taken the path over since.
    char target[512];
    const ssize_t n = ::readlink(m_linkPath.c_str(), target, sizeof target - 1);
    // readlink writes no terminator, so the target string is built from its length n.
    if (n > 0 && std::string(target, std::size_t(n)) == m_devicePath)
        ::unlink(m_linkPath.c_str());
    m_linkPath.clear();
}

std::vector<std::uint8_t> PtyLink::readAvailable()
{
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[1024];
    // Reads until the non-blocking master has nothing left (EAGAIN) or fails, retrying on EINTR,
    // so one call returns every byte waiting.
    while (m_master >= 0) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return bytes;
}

void PtyLink::write(const std::uint8_t *bytes, std::size_t size)
{
    // A write that would take the queue past MaxPending is dropped whole, not cut. With 60 KiB
    // pending, a 5 KiB write makes 66,560 bytes, which is over 65,536, so all of it is lost.
    if (m_outgoing.size() + size > MaxPending)
        return;
    m_outgoing.insert(m_outgoing.end(), bytes, bytes + size);
    flush();
}

void PtyLink::flush()
{
    while (m_master >= 0 && !m_outgoing.empty()) {
        const ssize_t n = ::write(m_master, m_outgoing.data(), m_outgoing.size());
        if (n > 0) {
            // After a partial write, the rest stays queued in order for the next flush.
            m_outgoing.erase(m_outgoing.begin(), m_outgoing.begin() + n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN keeps the queue for a later POLLOUT; any other error discards everything
            // queued.
            if (n < 0 && errno != EAGAIN)
                m_outgoing.clear();
            break;
        }
    }
}
