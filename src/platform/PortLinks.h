#pragma once

#include "platform/SerialDevices.h"

#include <QList>
#include <QString>

// Mapping port N to a device: the ports/comN link beside the program's files,
// made for --link and for the window's port chooser alike, and what the link
// for a port leads to now, in words.
namespace platform {

// The link to make for a device: its stable name when one of the links
// resolves to it, otherwise the device as given, made absolute.
QString linkTargetFor(const QString &device, const QString &canonicalDevice,
                      const QList<NameLink> &stableNames);

struct LinkResult {
    bool ok = false;
    QString message; // what was made, or why not
};

// Makes or replaces ports/comN in the folder the program keeps its files in
// (creating ports/) so it leads to the device; refuses anything but a
// character device. The new link is made beside the old one and renamed over
// it, so a running program never finds the port missing; when anything fails,
// the old link stays as it was.
LinkResult linkPort(int number, const QString &device, const QString &folder,
                    const QList<NameLink> &stableNames = readNameLinks());

// Where port N's device is looked for, and whose choice that is.
enum class PortOrigin {
    Own,            // the ports/comN in the folder the program writes
    Default,        // the one beside a program the user may not change
    SystemNumbering // no ports folder: the system's own name for port N
};

// What port N leads to now, in one line: "ports/com2 → /dev/ttyACM0",
// "ports/com2: not linked", with the device a stable name reaches, a link to
// nothing, or the default or system device the port falls back on.
QString describePortLink(const PortMapping &mapping, PortOrigin origin);

// The same, looked up for the running program.
QString describeCurrentPortLink(int number);

} // namespace platform
