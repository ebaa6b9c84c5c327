#include "calibration/TerminalCalibration.h"
#include "cli/CommandLine.h"
#include "headless/HeadlessRunner.h"
#include "platform/ProgramLocation.h"
#include "platform/TerminationSignals.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTextStream>
#include <cstdio>

namespace {

void nameTheProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("kivora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KIVORA_VERSION));
}

// The scale without a window, on the console application: no display needed.
int runHeadless(const cli::Invocation &invocation)
{
    headless::HeadlessRunner runner(stdout, stderr);
    if (!invocation.recordFile.isEmpty() && !runner.recordTo(invocation.recordFile))
        return 1;
    platform::quitOnTerminationSignals();
    runner.start();
    const int result = QCoreApplication::exec();
    runner.stop();
    return result;
}

// The calibration as a dialogue on the terminal: no display needed. Ctrl+C
// or SIGTERM end the loop, which cancels it.
int runCalibration()
{
    calibration::TerminalCalibration dialogue(0, stdout, stderr);
    platform::quitOnTerminationSignals();
    dialogue.start();
    QCoreApplication::exec();
    return dialogue.stop();
}

} // namespace

int main(int argc, char *argv[])
{
    // The command line is read under a console application: its commands run
    // without a display, and a bad option never opens the window.
    // What the window needs from the command line is kept for after.
    cli::Invocation invocation;
    {
        QCoreApplication console(argc, argv);
        nameTheProgram();
        platform::ProgramLocation::initFromArguments(argv[0]);
        invocation = cli::parseCommandLine(QCoreApplication::arguments());
        if (invocation.action == cli::Action::RunHeadless)
            return runHeadless(invocation);
        if (invocation.action == cli::Action::Calibrate)
            return runCalibration();
        if (invocation.action != cli::Action::OpenWindow) {
            QTextStream out(stdout);
            QTextStream err(stderr);
            return cli::runCommand(invocation, out, err);
        }
    }

    QApplication app(argc, argv);
    nameTheProgram();
    // One look on every system: the window's colours are its own.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    MainWindow window;
    window.show();
    if (!invocation.recordFile.isEmpty())
        window.startRecording(invocation.recordFile); // a failure is shown in a message box
    return app.exec();
}
