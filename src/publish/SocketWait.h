#pragma once

#include <cstdint>

namespace publish {

// The connection thread's wait: on the broker's socket and for a wake-up from
// another thread. The wake-up is a pipe where the system has one; on Windows,
// where poll() takes only sockets, a loopback datagram socket that sends to
// itself.
class SocketWait {
public:
    struct Ready {
        bool read = false; // readable, or an error or hang-up to read
        bool write = false;
    };

    // On Windows after the socket library is started (mosquitto_lib_init).
    SocketWait();
    ~SocketWait();
    SocketWait(const SocketWait &) = delete;
    SocketWait &operator=(const SocketWait &) = delete;

    // From any thread: ends the wait in progress, or the next.
    void wakeUp();
    // Until the socket is ready for what is asked, a wake-up or timeoutMs.
    // A socket below 0 is not watched. Errors and hang-ups are reported as
    // readable even when reading was not asked for.
    Ready wait(int socket, bool read, bool write, int timeoutMs);
    // Whether the socket has something to read now, without waiting.
    static bool readable(int socket);

private:
    void drain();

#ifdef _WIN32
    std::uintptr_t m_wake = ~std::uintptr_t(0); // a SOCKET, INVALID_SOCKET until made
#else
    int m_wake[2] = {-1, -1};
#endif
};

} // namespace publish
