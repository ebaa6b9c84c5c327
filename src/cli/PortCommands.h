#pragma once

#include "platform/SerialDevices.h"
#include "platform/SystemRules.h"

#include <QList>
#include <QString>
#include <optional>

// --list-ports and --link: finding the port a controller is on, and mapping
// port N to it in the ports/ folder beside the program.
namespace cli {

// "1".."255"; nothing for anything else.
std::optional<int> portNumberFromText(const QString &text);

struct ListedPort {
    platform::PortMapping mapping;
    platform::PortState state = platform::PortState::Missing;
};

// The listing: every serial device with what the system says of it, then every
// ports/comN with where it leads and its state.
QString formatPortListing(const QList<platform::SerialDevice> &devices,
                          const QString &programFolder, bool hasPortsFolder,
                          const QList<ListedPort> &ports, platform::OperatingSystem system);

// The ports/comN beside the program that serve as defaults for a user who
// keeps their own links elsewhere.
QString formatDefaultPorts(const QString &defaultsFolder, const QList<ListedPort> &ports);

// Looks at the system and the folders (the program's own, and the defaults
// beside a program the user may not change), and formats what it found.
QString listPorts(const QString &folder, const QString &defaultsFolder = {});

} // namespace cli
