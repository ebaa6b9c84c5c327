/*
 * Waits on one socket together with a wake-up channel that other threads can write to. On Windows
 * the channel is a UDP socket bound to loopback and connected to its own address, so each byte
 * sent to it arrives on it; elsewhere it is a pipe whose two ends are non-blocking and
 * close-on-exec. wakeUp() writes one byte, and wait() polls the channel beside the socket. When
 * the channel has fired, wait() calls drain() to empty it, so the next wait blocks again; a byte
 * written before wait() begins ends that wait at once.
 */
#include "publish/SocketWait.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace publish {

#ifdef _WIN32

SocketWait::SocketWait()
{
    const SOCKET wake = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (wake == INVALID_SOCKET)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    u_long nonBlocking = 1;
    // The port is 0, so bind picks a free one; getsockname reads it back, so connect aims the
    // socket at itself.
    if (::bind(wake, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::getsockname(wake, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        ::connect(wake, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::ioctlsocket(wake, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(wake);
        return;
    }
    // Any failure above leaves m_wake at INVALID_SOCKET, which the destructor skips.
    m_wake = wake;
}

SocketWait::~SocketWait()
{
    if (m_wake != INVALID_SOCKET)
        ::closesocket(SOCKET(m_wake));
}

void SocketWait::wakeUp()
{
    const char byte = 1;
    ::send(SOCKET(m_wake), &byte, 1, 0);
}

void SocketWait::drain()
{
    char bytes[64];
    // The socket is non-blocking, so once it is empty recv fails instead of blocking and the loop
    // ends.
    while (::recv(SOCKET(m_wake), bytes, sizeof bytes, 0) > 0) {
    }
}

SocketWait::Ready SocketWait::wait(int socket, bool read, bool write, int timeoutMs)
{
    WSAPOLLFD fds[2] = {{SOCKET(m_wake), POLLRDNORM, 0}, {}};
    ULONG count = 1;
    // With a negative socket only the channel is polled; fds[1] stays zeroed, so both results stay
    // false.
    if (socket >= 0) {
        fds[1] = {SOCKET(socket), SHORT((read ? POLLRDNORM : 0) | (write ? POLLWRNORM : 0)), 0};
        count = 2;
    }
    Ready ready;
    // A timeout or a poll error reports neither read nor write.
    if (::WSAPoll(fds, count, timeoutMs) <= 0)
        return ready;
    if (fds[0].revents)
        drain();
    ready.read = fds[1].revents & (POLLRDNORM | POLLERR | POLLHUP);
    ready.write = fds[1].revents & POLLWRNORM;
    return ready;
}

bool SocketWait::readable(int socket)
{
    WSAPOLLFD fd{SOCKET(socket), POLLRDNORM, 0};
    return ::WSAPoll(&fd, 1, 0) > 0;
}

#else

SocketWait::SocketWait()
{
    // On failure both ends stay -1, which the destructor skips.
    if (::pipe(m_wake) != 0)
        return;
    for (int fd : m_wake) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
}

SocketWait::~SocketWait()
{
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

void SocketWait::wakeUp()
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(m_wake[1], &byte, 1);
}

void SocketWait::drain()
{
    char bytes[64];
    // O_NONBLOCK makes an empty pipe return -1 here instead of blocking the connection thread.
    while (::read(m_wake[0], bytes, sizeof bytes) > 0) {
    }
}

SocketWait::Ready SocketWait::wait(int socket, bool read, bool write, int timeoutMs)
{
    // poll() passes over a negative descriptor.
    pollfd fds[2] = {{m_wake[0], POLLIN, 0},
                     {socket, short((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0}};
    Ready ready;
    if (::poll(fds, 2, timeoutMs) <= 0)
        return ready;
    if (fds[0].revents)
        drain();
    ready.read = fds[1].revents & (POLLIN | POLLERR | POLLHUP);
    ready.write = fds[1].revents & POLLOUT;
    return ready;
}

bool SocketWait::readable(int socket)
{
    pollfd fd{socket, POLLIN, 0};
    // True for any event reported, so an error or a hang-up counts as readable too.
    return ::poll(&fd, 1, 0) > 0;
}

#endif

} // namespace publish
