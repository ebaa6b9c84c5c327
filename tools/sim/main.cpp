/*
 * Parses the command line, then starts the virtual controller, prints its device path and runs the
 * event loop until it ends, stopping the controller afterwards. The exit code is 0 after help, 2
 * for a bad command line and 1 when the controller cannot start.
 */
#include "Controller.h"
#include "SimOptions.h"
#include "platform/TerminationSignals.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString error, help;
    const auto options = parseSimOptions(app.arguments(), &error, &help);
    if (!options) {
        // No options and no error means help was asked for.
        if (error.isEmpty()) {
            std::fputs(qPrintable(help), stdout);
            return 0;
        }
        std::fprintf(stderr, "kivora-sim: %s\nTry 'kivora-sim --help'.\n", qPrintable(error));
        return 2;
    }

    // SIGINT and SIGTERM end the event loop, so the link is removed on the way out.
    platform::quitOnTerminationSignals();
    ::signal(SIGPIPE, SIG_IGN);

    Controller controller(*options);
    if (!controller.start(&error)) {
        std::fprintf(stderr, "kivora-sim: %s\n", qPrintable(error));
        return 1;
    }
    // Flushed at once so that a program reading this output through a pipe, where stdout is fully
    // buffered, gets the path without waiting.
    std::printf("%s\n", qPrintable(controller.devicePath()));
    std::fflush(stdout);

    const int result = app.exec();
    controller.stop();
    return result;
}
