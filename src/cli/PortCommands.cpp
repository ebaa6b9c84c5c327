/*
 * Builds the text for --list-ports: the serial devices found, the group commands needed for
 * devices the user cannot open, and the comN mappings in the ports folders with each one's probed
 * state. listPorts gathers the facts from the system and the folders. It then hands them to
 * formatPortListing and formatDefaultPorts, which only format the facts they are given.
 * portNumberFromText reads the N of --link.
 */
#include "cli/PortCommands.h"

#include <QFileInfo>

namespace cli {

using platform::OperatingSystem;

std::optional<int> portNumberFromText(const QString &text)
{
    bool ok = false;
    // toInt accepts a leading plus sign, so "+3" is refused separately; " 7 " is trimmed to 7, and
    // the range is whatever platform::isValidPortNumber allows.
    const int number = text.trimmed().toInt(&ok, 10);
    if (!ok || text.trimmed().startsWith(QLatin1Char('+')) || !platform::isValidPortNumber(number))
        return std::nullopt;
    return number;
}

namespace {

QString deviceLine(const platform::SerialDevice &device)
{
    return QStringLiteral("  ") + platform::describeDevice(device);
}

QString portLine(const ListedPort &port)
{
    const platform::PortMapping &m = port.mapping;
    // A mapping prints as "com3 -> TARGET", followed by the device in parentheses only when it
    // differs from both the link target and the path, then the state name.
    QString line = QStringLiteral("  com%1").arg(m.number);
    if (!m.linkTarget.isEmpty())
        line += QStringLiteral(" -> ") + m.linkTarget;
    if (!m.device.isEmpty() && m.device != m.linkTarget && m.device != m.path)
        line += QStringLiteral(" (") + m.device + QLatin1Char(')');
    return line + QStringLiteral("  ") + platform::portStateName(port.state);
}

} // namespace

QString formatPortListing(const QList<platform::SerialDevice> &devices,
                          const QString &programFolder, bool hasPortsFolder,
                          const QList<ListedPort> &ports, OperatingSystem system)
{
    QStringList lines;
    lines << QStringLiteral("Serial devices:");
    if (devices.isEmpty())
        lines << QStringLiteral("  none found");
    QStringList accessGroups;
    for (const platform::SerialDevice &device : devices) {
        lines << deviceLine(device);
        const QString &group = device.status.accessGroup;
        // A group is listed once, however many devices share it, and only for devices in the
        // NoAccess state.
        if (device.status.state == platform::DeviceState::NoAccess && !accessGroups.contains(group))
            accessGroups << group;
    }
    for (const QString &group : std::as_const(accessGroups))
        lines << QStringLiteral("For access: %1, then log in again.")
                     .arg(platform::accessCommand(group));

    const QString portsFolder = platform::portsFolder(programFolder);
    // Windows numbers its ports itself and lists no folder. Elsewhere, without a ports folder,
    // Linux falls back to /dev/ttyS(N-1), so port 1 is /dev/ttyS0, and other systems leave N
    // unmapped.
    if (system == OperatingSystem::Windows) {
        lines << QStringLiteral("Port N is COMN.");
    } else if (!hasPortsFolder) {
        lines << QStringLiteral("No ports folder (%1): port N is %2.")
                     .arg(portsFolder, system == OperatingSystem::Linux
                                           ? QStringLiteral("/dev/ttyS(N-1)")
                                           : QStringLiteral("not mapped"));
    } else {
        lines << QStringLiteral("Ports in %1 (port N is comN there and nothing else):")
                     .arg(portsFolder);
        if (ports.isEmpty())
            lines << QStringLiteral("  none; make one with --link N DEVICE");
        for (const ListedPort &port : ports)
            lines << portLine(port);
    }
    // The final newline lets formatDefaultPorts' text be appended directly.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

namespace {

QList<ListedPort> listedPorts(const QString &portsFolder)
{
    QList<ListedPort> ports;
    // Each mapping's state is probed once, while the list is built.
    for (const platform::PortMapping &mapping : platform::mappedPorts(portsFolder))
        ports.append({mapping, platform::probePortState(mapping)});
    return ports;
}

} // namespace

QString formatDefaultPorts(const QString &defaultsFolder, const QList<ListedPort> &ports)
{
    QStringList lines;
    lines << QStringLiteral("Default ports in %1 (for each comN you have not linked yourself):")
                 .arg(platform::portsFolder(defaultsFolder));
    if (ports.isEmpty())
        lines << QStringLiteral("  none");
    for (const ListedPort &port : ports)
        lines << portLine(port);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString listPorts(const QString &folder, const QString &defaultsFolder)
{
    const QString portsFolder = platform::portsFolder(folder);
    const QString defaultPorts = platform::portsFolder(defaultsFolder);
    // Defaults count only when a defaults folder was given and its ports folder is a directory.
    const bool hasDefaults = !defaultsFolder.isEmpty() && QFileInfo(defaultPorts).isDir();
    // With defaults beside the program, port N is never the system's
    // numbering: a link of the user's own is made beside them.
    QString listing = formatPortListing(platform::findSerialDevices(), folder,
                                        hasDefaults || QFileInfo(portsFolder).isDir(),
                                        listedPorts(portsFolder), platform::hostSystem());
    if (hasDefaults)
        listing += formatDefaultPorts(defaultsFolder, listedPorts(defaultPorts));
    return listing;
}

} // namespace cli
