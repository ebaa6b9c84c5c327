#pragma once

#include "modbus/ServerSettings.h"
#include "publish/BrokerSettings.h"
#include "web/HttpSettings.h"

#include <QString>
#include <QStringList>
#include <optional>

class QTextStream;

// The program's command line. Everything but opening the window is a command
// that runs without a display and exits.
namespace cli {

// Exit status for a command line that could not be understood.
constexpr int UsageError = 2;

enum class Action {
    OpenWindow,
    RunHeadless,
    Calibrate,
    ShowHelp,
    ShowVersion,
    ListPorts,
    LinkPort,
    Refuse
};

struct Invocation {
    Action action = Action::OpenWindow;
    int portNumber = 0; // --link N DEVICE
    QString device;
    QString recordFile;        // --record FILE, with the window or headless
    bool recordStable = false; // --record-stable: one row per weighing
    QString error;             // Refuse: what was wrong with the command line
    QString help;              // the usage text, for ShowHelp
    // --mqtt and its options, with the window or headless.
    std::optional<publish::BrokerSettings> broker;
    QStringList warnings; // for standard error, before anything starts
    // --modbus-tcp / --modbus-rtu and their options, with the window or headless.
    std::optional<modbus::ServerSettings> modbus;
    // --http and its options, with the window or headless.
    std::optional<web::HttpSettings> http;
};

// Parses the arguments (the first is the program). Needs no application
// object, but the usage text names the program only under one (Qt writes a
// placeholder without). The broker's password comes from
// --mqtt-password-file or the environment (KIVORA_MQTT_PASSWORD).
Invocation parseCommandLine(const QStringList &arguments);

// Runs a command that is not the window; returns the exit status.
int runCommand(const Invocation &invocation, QTextStream &out, QTextStream &err);

} // namespace cli
