#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

#ifdef Q_OS_UNIX

namespace {

int signalPipe[2] = {-1, -1};

// Only a write is safe inside a signal handler; the event loop reads it. The
// handler may interrupt any call of the main thread, which must find errno as
// it left it. The write never blocks: with the pipe full, the event loop has
// a quit waiting already.
void onSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

// Every signal so far is one request to quit: reading all of them keeps the
// notifier from firing again for ones already answered.
void drainSignalPipe()
{
    char bytes[64];
    for (;;) {
        const auto got = ::read(signalPipe[0], bytes, sizeof bytes);
        if (got > 0 || (got < 0 && errno == EINTR))
            continue;
        break; // empty (EAGAIN), or the pipe is gone
    }
}

} // namespace

void quitOnTerminationSignals()
{
    if (signalPipe[0] >= 0 || ::pipe(signalPipe) != 0)
        return;
    for (int fd : signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // The application object by its core type: qApp means a QApplication
    // wherever <QApplication> was seen first, and a terminal run has none.
    QCoreApplication *const app = QCoreApplication::instance();
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app);
    // exit(), not quit(): a window may refuse quit() (it asks first), and a
    // service manager's stop must end the program.
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        drainSignalPipe();
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

#else

namespace {

// Windows runs console control handlers on a thread of their own, from which
// a queued call into the event loop is allowed.
void onSignal(int)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

} // namespace

void quitOnTerminationSignals()
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

#endif

} // namespace platform
