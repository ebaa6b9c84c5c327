/*
 * Turns the argument list into one Invocation. parseCommandLine() declares every option and picks
 * a single action through a fixed chain of checks. It then validates the Modbus, HTTP, recording
 * and broker options, and at the first problem returns a Refuse invocation with one message.
 * runCommand() carries out the actions that need no scale or window (help, version, listing and
 * linking ports, refusals) and returns their exit status. The option groups are structs, so the
 * same QCommandLineOption objects are both registered and queried.
 */
#include "cli/CommandLine.h"

#include "cli/BrokerOptions.h"
#include "cli/HttpOptions.h"
#include "cli/ModbusOptions.h"
#include "cli/PortCommands.h"
#include "config/Config.h"
#include "platform/DataLocation.h"
#include "platform/PortLinks.h"
#include "platform/SystemRules.h"
#include "publish/Messages.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

namespace cli {

namespace {

// Qt's own options for the window, passed on to QApplication untouched.
const QList<QCommandLineOption> &windowSystemOptions()
{
    // Built once on the first call and kept for the program's life. Each named value option takes
    // one argument, each flag takes none, and all are hidden from --help.
    static const QList<QCommandLineOption> options = [] {
        QList<QCommandLineOption> list;
        for (const char *name :
             {"platform", "platformtheme", "plugin", "style", "stylesheet", "qwindowgeometry",
              "geometry", "qwindowtitle", "title", "qwindowicon", "display", "name", "session"}) {
            // The description is empty. The value name only tells the parser that the option takes
            // an argument.
            QCommandLineOption option(QString::fromLatin1(name), QString(),
                                      QStringLiteral("value"));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            list << option;
        }
        for (const char *name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
            QCommandLineOption flag(QString::fromLatin1(name));
            flag.setFlags(QCommandLineOption::HiddenFromHelp);
            list << flag;
        }
        return list;
    }();
    return options;
}

// Every refusal goes through here, so action and error are set together. The other Invocation
// fields keep their defaults.
Invocation refuse(const QString &error)
{
    Invocation invocation;
    invocation.action = Action::Refuse;
    invocation.error = error;
    return invocation;
}

// The same instance is passed to addOptions and to brokerFrom, so isSet and value query the
// options that were registered.
struct BrokerOptions {
    QCommandLineOption url{QStringLiteral("mqtt"),
                           QStringLiteral("Publish every weight to the MQTT broker at URL: "
                                          "mqtt://[user@]host[:port], or mqtts:// for TLS. No "
                                          "password in the URL."),
                           QStringLiteral("URL")};
    QCommandLineOption passwordFile{
        QStringLiteral("mqtt-password-file"),
        QStringLiteral("The broker password is in FILE (one trailing newline is ignored); "
                       "otherwise it is taken from KIVORA_MQTT_PASSWORD."),
        QStringLiteral("FILE")};
    QCommandLineOption ca{QStringLiteral("mqtt-ca"),
                          QStringLiteral("Trust the CA certificate in FILE for mqtts:// instead "
                                         "of the system's trust store."),
                          QStringLiteral("FILE")};
    QCommandLineOption topic{QStringLiteral("mqtt-topic"),
                             QStringLiteral("Publish under PREFIX/weight and PREFIX/status "
                                            "(default kivora/<settings file's name>)."),
                             QStringLiteral("PREFIX")};
};

// The broker to publish to, or the reason the options cannot be used.
std::optional<publish::BrokerSettings> brokerFrom(const QCommandLineParser &parser,
                                                  const BrokerOptions &options, QString *error,
                                                  QStringList *warnings)
{
    // brokerFrom is called only when --mqtt is set, so this value is the address the user gave.
    auto settings = parseBrokerUrl(parser.value(options.url), error);
    if (!settings)
        return std::nullopt;
    // A password file needs a user. Without the file, a user gets the password from the
    // environment variable, which qEnvironmentVariable returns empty when unset. With no user, no
    // password is set at all.
    if (parser.isSet(options.passwordFile)) {
        if (settings->user.isEmpty()) {
            *error = QStringLiteral("--mqtt-password-file needs a user in the --mqtt address "
                                    "(mqtt://user@host).");
            return std::nullopt;
        }
        QString warning;
        const auto password = readPasswordFile(parser.value(options.passwordFile), error, &warning);
        if (!password)
            return std::nullopt;
        // An unsafe-permissions warning is collected rather than fatal, and the broker settings
        // are still returned.
        if (!warning.isEmpty())
            *warnings << warning;
        settings->password = *password;
    } else if (!settings->user.isEmpty()) {
        settings->password = qEnvironmentVariable("KIVORA_MQTT_PASSWORD");
    }
    if (parser.isSet(options.ca)) {
        // --mqtt-ca is refused unless the scheme was mqtts.
        if (!settings->tls) {
            *error = QStringLiteral("--mqtt-ca is for TLS: use an mqtts:// address with it.");
            return std::nullopt;
        }
        const QString path = parser.value(options.ca);
        const QFileInfo info(path);
        if (!info.isFile() || !info.isReadable()) {
            *error = QStringLiteral("The CA file \"%1\" is not a readable file.").arg(path);
            return std::nullopt;
        }
        // Stored as an absolute path, resolved against the working folder at the time of parsing.
        settings->caFile = info.absoluteFilePath();
    }
    // Without one, the publisher names the prefix after the settings file: the
    // window parses its command line before the program knows its own name.
    if (parser.isSet(options.topic)) {
        settings->topicPrefix = parser.value(options.topic);
        // topicPrefixRefusal returns empty text for an acceptable prefix, and any other text
        // becomes the error.
        if (const QString why = publish::topicPrefixRefusal(settings->topicPrefix);
            !why.isEmpty()) {
            *error = why;
            return std::nullopt;
        }
    }
    return settings;
}

struct ModbusOptions {
    QCommandLineOption tcp{QStringLiteral("modbus-tcp"),
                           QStringLiteral("Serve the weight, status and set values to Modbus TCP "
                                          "clients on [ADDRESS:]PORT (address 127.0.0.1 unless "
                                          "given, e.g. 0.0.0.0:502). Modbus has no "
                                          "authentication."),
                           QStringLiteral("[ADDRESS:]PORT")};
    QCommandLineOption rtu{QStringLiteral("modbus-rtu"),
                           QStringLiteral("Serve them as Modbus RTU on a second serial port "
                                          "(default 19200 baud, parity E; N, E or O; 8 data "
                                          "bits, 1 stop bit)."),
                           QStringLiteral("DEVICE[:BAUD[:PARITY]]")};
    QCommandLineOption unit{
        QStringLiteral("modbus-unit"),
        QStringLiteral("The one Modbus unit id answered, 1 to 247 (default 1)."),
        QStringLiteral("N")};
    QCommandLineOption wordOrder{
        QStringLiteral("modbus-word-order"),
        QStringLiteral("The order of the two registers of 32-bit values: abcd (high word first, "
                       "the default) or cdab."),
        QStringLiteral("ORDER")};
    QCommandLineOption readOnly{QStringLiteral("modbus-read-only"),
                                QStringLiteral("Refuse every Modbus write (exception 1).")};
};

// The Modbus servers to run, or the reason the options cannot be used.
std::optional<modbus::ServerSettings> modbusFrom(const QCommandLineParser &parser,
                                                 const ModbusOptions &options, QString *error)
{
    // Unset options keep ServerSettings' own defaults. Each given option has its own parser, and
    // the first failure leaves its message in error.
    modbus::ServerSettings settings;
    if (parser.isSet(options.tcp)) {
        settings.tcp = parseModbusTcp(parser.value(options.tcp), error);
        if (!settings.tcp)
            return std::nullopt;
    }
    if (parser.isSet(options.rtu)) {
        settings.rtu = parseModbusRtu(parser.value(options.rtu), error);
        if (!settings.rtu)
            return std::nullopt;
    }
    if (parser.isSet(options.unit)) {
        const auto unit = parseModbusUnit(parser.value(options.unit), error);
        if (!unit)
            return std::nullopt;
        settings.unit = *unit;
    }
    if (parser.isSet(options.wordOrder)) {
        const auto order = parseWordOrder(parser.value(options.wordOrder), error);
        if (!order)
            return std::nullopt;
        settings.wordOrder = *order;
    }
    // A flag: set or not, never refused here.
    settings.readOnly = parser.isSet(options.readOnly);
    return settings;
}

struct HttpOptions {
    QCommandLineOption address{
        QStringLiteral("http"),
        QStringLiteral("Serve the web page, the JSON API and Prometheus metrics on [ADDRESS:]PORT "
                       "(127.0.0.1 unless an address is given, e.g. 0.0.0.0:8080)."),
        QStringLiteral("[ADDRESS:]PORT")};
    QCommandLineOption users{
        QStringLiteral("http-users"),
        QStringLiteral("Ask for a login on every request: the users and bcrypt hashes in FILE "
                       "(htpasswd -B)."),
        QStringLiteral("FILE")};
    QCommandLineOption cert{QStringLiteral("http-cert"),
                            QStringLiteral("Serve HTTPS with the PEM certificate (chain) in FILE; "
                                           "needs --http-key."),
                            QStringLiteral("FILE")};
    QCommandLineOption key{QStringLiteral("http-key"),
                           QStringLiteral("The PEM private key of --http-cert."),
                           QStringLiteral("FILE")};
    QCommandLineOption readOnly{
        QStringLiteral("http-read-only"),
        QStringLiteral("Refuse every write over HTTP (tare, set values) with 403.")};
};

// The HTTP face to serve, or the reason the options cannot be used.
std::optional<web::HttpSettings> httpFrom(const QCommandLineParser &parser,
                                          const HttpOptions &options, QString *error,
                                          QStringList *warnings)
{
    // parseHttpAddress also creates the settings object that the file paths below are written
    // into.
    auto settings = parseHttpAddress(parser.value(options.address), error);
    if (!settings)
        return std::nullopt;
    // Refused when exactly one of the two is given.
    if (parser.isSet(options.cert) != parser.isSet(options.key)) {
        *error = QStringLiteral("--http-cert and --http-key go together.");
        return std::nullopt;
    }
    // Pairs each file option with the field it fills, by reference, so one loop checks all three.
    // names().first() gives, for example, "http-users" for readableFile's message.
    const std::pair<const QCommandLineOption &, QString &> files[] = {
        {options.users, settings->usersFile},
        {options.cert, settings->certFile},
        {options.key, settings->keyFile}};
    for (const auto &[option, path] : files) {
        if (!parser.isSet(option))
            continue;
        // readableFile's result is the path kept. An empty result means refused, with the message
        // already in error.
        path = readableFile(option.names().first(), parser.value(option), error);
        if (path.isEmpty())
            return std::nullopt;
    }
    settings->readOnly = parser.isSet(options.readOnly);
    // Runs after every field is set, so it judges the final settings, and its warning does not
    // stop the run.
    if (const QString warning = clearPasswordWarning(*settings); !warning.isEmpty())
        *warnings << warning;
    return settings;
}

} // namespace

Invocation parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Reads and sets up a serial load-cell controller. Without options it "
                       "opens the window."));
    // Qt's window options are single-dash words (-platform, -style).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // addHelpOption also registers --help-all, which is why that name is tested below.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption listPorts(
        QStringLiteral("list-ports"),
        QStringLiteral(
            "List the serial devices and the ports/comN links beside the settings file."));
    const QCommandLineOption link(
        QStringLiteral("link"),
        QStringLiteral("Make ports/comN beside the settings file lead to DEVICE (N is 1 to 255)."),
        QStringLiteral("N DEVICE"));
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("Search and poll without a window or display: each weight to standard "
                       "output as a CSV row, changes of state to standard error, until SIGINT "
                       "or SIGTERM."));
    const QCommandLineOption record(
        QStringLiteral("record"),
        QStringLiteral("Record every weight to FILE (CSV, appended), from the start."),
        QStringLiteral("FILE"));
    const QCommandLineOption recordStable(
        QStringLiteral("record-stable"),
        QStringLiteral("Record, print and publish a weight only once the scale is stable, one row "
                       "per weighing (the next after the scale has been back near zero or has "
                       "settled at another load). Needs a controller that reports its status; "
                       "with another, every weight is recorded."));
    const QCommandLineOption calibrate(
        QStringLiteral("calibrate"),
        QStringLiteral("Calibrate the scale on the settings file's port, without a window: zero, "
                       "known loads typed in kg, the new SV02 sent and checked, a report beside "
                       "the settings file. Exit status 0 only when the new factor is in place."));
    parser.addOption(headless);
    parser.addOption(calibrate);
    parser.addOption(record);
    parser.addOption(recordStable);
    const BrokerOptions broker;
    parser.addOptions({broker.url, broker.passwordFile, broker.ca, broker.topic});
    const ModbusOptions modbus;
    parser.addOptions({modbus.tcp, modbus.rtu, modbus.unit, modbus.wordOrder, modbus.readOnly});
    const HttpOptions http;
    parser.addOptions({http.address, http.users, http.cert, http.key, http.readOnly});
    parser.addOption(listPorts);
    parser.addOption(link);
    parser.addOptions(windowSystemOptions());
    parser.addPositionalArgument(QStringLiteral("DEVICE"),
                                 QStringLiteral("The device for --link, e.g. /dev/ttyUSB0."),
                                 QStringLiteral("[DEVICE]"));

    // parse() is used rather than process(), so errors come back as a Refuse invocation instead of
    // the parser ending the program.
    if (!parser.parse(arguments))
        return refuse(parser.errorText());

    Invocation invocation;
    // The help text is stored on every invocation, but only ShowHelp prints it.
    invocation.help = parser.helpText();
    const QStringList positional = parser.positionalArguments();
    // Counts the port commands given, 0 to 2, so that both at once can be refused.
    const int commands = int(parser.isSet(listPorts)) + int(parser.isSet(link));
    // The order of this chain sets precedence. Help wins over version, and both win over the
    // conflict checks, so "--help --link 3" shows help.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        invocation.action = Action::ShowHelp;
    } else if (parser.isSet(version)) {
        invocation.action = Action::ShowVersion;
    } else if (commands > 1) {
        return refuse(QStringLiteral("Give either --list-ports or --link, not both."));
    } else if (commands > 0 && (parser.isSet(headless) || parser.isSet(record) ||
                                parser.isSet(recordStable) || parser.isSet(broker.url))) {
        return refuse(QStringLiteral("--headless, --record, --record-stable and --mqtt do not go "
                                     "with --list-ports or --link."));
    } else if (parser.isSet(calibrate) &&
               (commands > 0 || parser.isSet(headless) || parser.isSet(record) ||
                parser.isSet(recordStable) || parser.isSet(broker.url))) {
        return refuse(QStringLiteral("--calibrate goes with no other command."));
    } else if (parser.isSet(listPorts)) {
        if (!positional.isEmpty())
            return refuse(QStringLiteral("--list-ports takes no arguments."));
        invocation.action = Action::ListPorts;
    } else if (parser.isSet(link)) {
        if (positional.size() != 1)
            return refuse(QStringLiteral("--link needs a port number and one device: "
                                         "--link N DEVICE."));
        // parser.value(link) is the N. The DEVICE comes as the single positional argument, because
        // --link takes only one value.
        const auto number = portNumberFromText(parser.value(link));
        if (!number)
            return refuse(QStringLiteral("The port number must be 1 to %1, not \"%2\".")
                              .arg(platform::LastPortNumber)
                              .arg(parser.value(link)));
        invocation.action = Action::LinkPort;
        invocation.portNumber = *number;
        invocation.device = positional.first();
    } else if (!positional.isEmpty()) {
        return refuse(QStringLiteral("Unexpected argument \"%1\".").arg(positional.first()));
    } else if (parser.isSet(headless)) {
        invocation.action = Action::RunHeadless;
    } else if (parser.isSet(calibrate)) {
        invocation.action = Action::Calibrate;
    }
    // These checks run after the action is chosen, even for help and version, so a bad
    // --modbus-tcp value is refused before any help shows.
    const bool serving = parser.isSet(modbus.tcp) || parser.isSet(modbus.rtu);
    // Servers go only with the window or --headless, so they are refused with the port commands
    // and with --calibrate.
    if (serving && (commands > 0 || parser.isSet(calibrate)))
        return refuse(QStringLiteral("--modbus-tcp and --modbus-rtu go with the window or "
                                     "--headless."));
    if (serving) {
        QString error;
        invocation.modbus = modbusFrom(parser, modbus, &error);
        if (!invocation.modbus)
            return refuse(error);
    } else {
        // Without a server, each Modbus option that only tunes one is refused, naming the first
        // such option found.
        for (const QCommandLineOption &option : {modbus.unit, modbus.wordOrder, modbus.readOnly}) {
            if (parser.isSet(option))
                return refuse(QStringLiteral("--%1 goes with --modbus-tcp or --modbus-rtu.")
                                  .arg(option.names().first()));
        }
    }
    if (parser.isSet(http.address)) {
        // Same pairing rule as Modbus: --http is refused with the port commands and with
        // --calibrate.
        if (commands > 0 || parser.isSet(calibrate))
            return refuse(QStringLiteral("--http goes with the window or --headless."));
        QString error;
        invocation.http = httpFrom(parser, http, &error, &invocation.warnings);
        if (!invocation.http)
            return refuse(error);
    } else {
        // The HTTP file and read-only options are refused without --http, naming the first one
        // set.
        for (const QCommandLineOption &option : {http.users, http.cert, http.key, http.readOnly}) {
            if (parser.isSet(option))
                return refuse(QStringLiteral("--%1 goes with --http.").arg(option.names().first()));
        }
    }
    if (parser.isSet(record)) {
        // "--record=" with an empty value counts as set but names no file, so it is refused.
        invocation.recordFile = parser.value(record);
        if (invocation.recordFile.isEmpty())
            return refuse(QStringLiteral("--record needs a file name."));
    }
    // No pairing rule is checked for --record-stable here, so it is taken with any action.
    invocation.recordStable = parser.isSet(recordStable);
    if (parser.isSet(broker.url)) {
        QString error;
        // Warnings from the password file join those from HTTP in the same list.
        invocation.broker = brokerFrom(parser, broker, &error, &invocation.warnings);
        if (!invocation.broker)
            return refuse(error);
    } else {
        // The broker's companion options are refused without --mqtt, naming the first one set.
        for (const QCommandLineOption &option : {broker.passwordFile, broker.ca, broker.topic}) {
            if (parser.isSet(option))
                return refuse(QStringLiteral("--%1 goes with --mqtt.").arg(option.names().first()));
        }
    }
    return invocation;
}

int runCommand(const Invocation &invocation, QTextStream &out, QTextStream &err)
{
    switch (invocation.action) {
    case Action::ShowHelp:
        // The help text is followed by the settings file note from config.
        out << invocation.help << '\n' << config::settingsFileNote() << '\n';
        return 0;
    case Action::ShowVersion:
        out << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion()
            << '\n';
        return 0;
    case Action::ListPorts: {
        // current() supplies both folders that are listed: the settings folder and the defaults
        // folder.
        const platform::DataLocation where = platform::DataLocation::current();
        out << listPorts(where.folder, where.defaultsFolder);
        return 0;
    }
    case Action::LinkPort: {
        const platform::LinkResult result = platform::linkPort(
            invocation.portNumber, invocation.device, platform::DataLocation::current().folder);
        (result.ok ? out : err) << result.message << '\n';
        return result.ok ? 0 : 1;
    }
    case Action::Refuse:
        err << invocation.error << '\n'
            << QCoreApplication::translate("cli", "Use --help to see the options.") << '\n';
        // Every refusal prints its message and a hint to use --help, then returns UsageError.
        return UsageError;
    case Action::OpenWindow:
    case Action::RunHeadless:
    // These actions are not carried out here: runCommand prints nothing for them and returns 0.
    case Action::Calibrate:
        break;
    }
    return 0;
}

} // namespace cli
