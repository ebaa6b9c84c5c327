#include "calibration/TerminalCalibration.h"
#include "cli/CommandLine.h"
#include "config/Config.h"
#include "headless/HeadlessRunner.h"
#include "modbus/ModbusService.h"
#include "platform/ProgramLocation.h"
#include "platform/TerminationSignals.h"
#include "publish/Publisher.h"
#include "service/Messages.h"
#include "service/ServiceNotifier.h"
#include "web/HttpService.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTextStream>
#include <cstdio>
#include <memory>

namespace {

void nameTheProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("kivora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KIVORA_VERSION));
}

QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Standard error, as a terminal or the journal wants it.
void printMessage(service::Priority priority, const QString &text)
{
    service::printMessage(stderr, priority, text);
}

void printWarnings(const cli::Invocation &invocation)
{
    for (const QString &warning : invocation.warnings)
        printMessage(service::Priority::Warning, warning);
}

// The scale without a window: no display needed.
int runHeadless(const cli::Invocation &invocation)
{
    printWarnings(invocation);
    headless::HeadlessRunner runner(stdout, stderr);
    runner.session().setRecordStable(invocation.recordStable);
    if (!invocation.recordFile.isEmpty() && !runner.recordTo(invocation.recordFile))
        return 1;
    if (invocation.broker && !runner.publishTo(*invocation.broker))
        return 1;
    if (invocation.modbus && !runner.serveModbus(*invocation.modbus))
        return cli::UsageError;
    if (invocation.http && !runner.serveHttp(*invocation.http))
        return cli::UsageError;
    platform::quitOnTerminationSignals();
    service::ServiceNotifier serviceManager(runner.session());
    runner.start();
    serviceManager.readyWhenRunning();
    const int result = QCoreApplication::exec();
    serviceManager.stopping();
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

// The commands and --headless run on a console application.
int runConsole(int argc, char *argv[])
{
    QCoreApplication console(argc, argv);
    platform::ProgramLocation::initFromArguments(argv[0]);
    // Read again under the application, so the usage text names the program
    // as it was started.
    const cli::Invocation invocation = cli::parseCommandLine(QCoreApplication::arguments());
    if (invocation.action == cli::Action::RunHeadless)
        return runHeadless(invocation);
    if (invocation.action == cli::Action::Calibrate)
        return runCalibration();
    QTextStream out(stdout);
    // The commands' complaints (a bad option among a service's options, say)
    // go out as one message, an error when the command failed.
    QString complaints;
    QTextStream err(&complaints);
    const int status = cli::runCommand(invocation, out, err);
    err.flush();
    if (complaints.endsWith(QLatin1Char('\n')))
        complaints.chop(1);
    if (!complaints.isEmpty())
        printMessage(status == 0 ? service::Priority::Info : service::Priority::Error, complaints);
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    service::routeQtMessages();
    nameTheProgram();
    // The command line decides which application is made: the commands never
    // need a display, and a bad option never opens the window.
    const cli::Invocation invocation = cli::parseCommandLine(argumentsOf(argc, argv));
    if (invocation.action != cli::Action::OpenWindow)
        return runConsole(argc, argv);

    // Qt's own window options (-platform, -style) are left in argv for it.
    QApplication app(argc, argv);
    platform::ProgramLocation::initFromArguments(argv[0]);
    // One look on every system: the window's colours are its own.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    MainWindow window;
    if (invocation.recordStable) {
        window.session().setRecordStable(true);
        QObject::connect(&window.session(), &session::ScaleSession::stabilityUnknown, [] {
            printMessage(service::Priority::Warning, QStringLiteral("stability unknown"));
        });
    }
    std::unique_ptr<publish::Publisher> publisher;
    printWarnings(invocation);
    if (invocation.broker) {
        publisher = std::make_unique<publish::Publisher>(*invocation.broker, config::iniPath());
        QString error;
        if (!publisher->start(&error)) {
            printMessage(service::Priority::Error, error);
            return 1;
        }
        window.connectPublisher(*publisher);
        // A service manager's stop is a clean exit too: the broker hears "offline".
        platform::quitOnTerminationSignals();
    }
    std::unique_ptr<modbus::ModbusService> modbusService;
    if (invocation.modbus) {
        modbusService =
            std::make_unique<modbus::ModbusService>(window.session(), *invocation.modbus);
        QObject::connect(modbusService.get(), &modbus::ModbusService::message,
                         [](const QString &text) { printMessage(service::Priority::Info, text); });
        QString error;
        if (!modbusService->start(&error)) {
            printMessage(service::Priority::Error, error);
            return cli::UsageError;
        }
    }
    std::unique_ptr<web::HttpService> httpService;
    if (invocation.http) {
        httpService = std::make_unique<web::HttpService>(window.session(), *invocation.http);
        if (modbusService)
            httpService->addModbusCounters(modbusService->requestCounts());
        if (publisher)
            httpService->addMqttCounters(publisher->counts());
        QObject::connect(httpService.get(), &web::HttpService::message,
                         [](const QString &text) { printMessage(service::Priority::Info, text); });
        QString error;
        if (!httpService->start(&error)) {
            printMessage(service::Priority::Error, error);
            return cli::UsageError;
        }
    }
    window.show();
    if (!invocation.recordFile.isEmpty())
        window.startRecording(invocation.recordFile); // a failure is shown in a message box
    const int result = app.exec();
    if (publisher)
        publisher->finish();
    return result;
}
