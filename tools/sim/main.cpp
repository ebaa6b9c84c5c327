#include "Controller.h"
#include "SimOptions.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString error, help;
    const auto options = parseSimOptions(app.arguments(), &error, &help);
    if (!options) {
        if (error.isEmpty()) {
            std::fputs(qPrintable(help), stdout);
            return 0;
        }
        std::fprintf(stderr, "kivora-sim: %s\nTry 'kivora-sim --help'.\n", qPrintable(error));
        return 2;
    }

    // SIGINT and SIGTERM end the event loop, so the link is removed on the way out.
    if (::pipe(signalPipe) != 0)
        return 1;
    ::fcntl(signalPipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(signalPipe[1], F_SETFD, FD_CLOEXEC);
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    Controller controller(*options);
    if (!controller.start(&error)) {
        std::fprintf(stderr, "kivora-sim: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(controller.devicePath()));
    std::fflush(stdout);

    const int result = app.exec();
    controller.stop();
    return result;
}
