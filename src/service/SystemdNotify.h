#pragma once

#include <QByteArray>
#include <chrono>
#include <optional>

// The service manager's notification socket (sd_notify(3)): how a service
// says it is ready, what it is doing, that it is alive and that it stops.
// Without NOTIFY_SOCKET in the environment no manager listens and nothing is
// sent; on systems without systemd, never.
namespace service {

// Whether a service manager listens: NOTIFY_SOCKET is set.
bool managerListens();

// Sends newline-separated assignments ("READY=1", "STATUS=..."). A signal
// that lands in the send (SIGTERM, while the program runs on) does not lose
// it.
void notifyManager(const QByteArray &assignments);

// How long the manager's watchdog waits for a sign of life, when it watches
// this process: WATCHDOG_USEC, and WATCHDOG_PID, when set, is this process.
std::optional<std::chrono::microseconds> watchdogTimeout();

} // namespace service
