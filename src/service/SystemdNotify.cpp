#include "service/SystemdNotify.h"

#include <QtGlobal>
#include <cstdint>

#if defined(KIVORA_SYSTEMD)
#include <cerrno>
#include <systemd/sd-daemon.h>
#endif

namespace service {

bool managerListens()
{
#if defined(KIVORA_SYSTEMD)
    return qEnvironmentVariableIsSet("NOTIFY_SOCKET");
#else
    return false;
#endif
}

void notifyManager(const QByteArray &assignments)
{
#if defined(KIVORA_SYSTEMD)
    // A failure is not the program's to mend: a manager that misses a status
    // hears the next one, and one that misses readiness says so itself.
    while (::sd_notify(0, assignments.constData()) == -EINTR) {
    }
#else
    Q_UNUSED(assignments);
#endif
}

std::optional<std::chrono::microseconds> watchdogTimeout()
{
#if defined(KIVORA_SYSTEMD)
    uint64_t usec = 0;
    if (::sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        return std::chrono::microseconds(usec);
#endif
    return std::nullopt;
}

} // namespace service
