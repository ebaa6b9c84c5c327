#include "platform/BackgroundThread.h"

#include <QtGlobal>

#include <thread>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// Ten steps below the polling thread: the scheduler then gives it about nine
// tenths of a core they both want, and wakes it ahead of a background thread
// that is running.
constexpr int BackgroundNice = 10;

} // namespace

void yieldToPolling()
{
#if defined(Q_OS_LINUX)
    // On Linux a nice value belongs to the thread named, not to the process.
    const auto thread = id_t(::syscall(SYS_gettid));
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (current < BackgroundNice)
        ::setpriority(PRIO_PROCESS, thread, BackgroundNice);
#endif
}

void runBehindPolling(const std::function<void()> &work)
{
    std::thread worker([&work] {
        yieldToPolling();
        work();
    });
    worker.join();
}

} // namespace platform
