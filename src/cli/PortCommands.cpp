#include "cli/PortCommands.h"

#include "platform/FileSafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace cli {

using platform::OperatingSystem;

std::optional<int> portNumberFromText(const QString &text)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 10);
    if (!ok || text.trimmed().startsWith(QLatin1Char('+')) || !platform::isValidPortNumber(number))
        return std::nullopt;
    return number;
}

namespace {

QString hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

QString deviceLine(const platform::SerialDevice &device)
{
    QStringList fields{device.path};
    const auto add = [&](const char *label, const QString &value) {
        if (!value.isEmpty())
            fields << QString::fromLatin1(label) + QStringLiteral(": ") + value;
    };
    add("description", device.description);
    add("manufacturer", device.manufacturer);
    add("serial", device.serialNumber);
    if (device.vendorId || device.productId)
        add("usb", (device.vendorId ? hex4(*device.vendorId) : QStringLiteral("????")) +
                       QLatin1Char(':') +
                       (device.productId ? hex4(*device.productId) : QStringLiteral("????")));
    add("by-id", device.stableName);
    return QStringLiteral("  ") + fields.join(QStringLiteral("  "));
}

QString portLine(const ListedPort &port)
{
    const platform::PortMapping &m = port.mapping;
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
    for (const platform::SerialDevice &device : devices)
        lines << deviceLine(device);

    const QString portsFolder = platform::portsFolder(programFolder);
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
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

namespace {

QList<ListedPort> listedPorts(const QString &portsFolder)
{
    QList<ListedPort> ports;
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

QString linkTargetFor(const QString &device, const QString &canonicalDevice,
                      const QList<platform::NameLink> &stableNames)
{
    const QString stable = platform::stableNameFor(canonicalDevice, stableNames);
    return stable.isEmpty() ? QFileInfo(device).absoluteFilePath() : stable;
}

LinkResult linkPort(int number, const QString &device, const QString &folder,
                    const QList<platform::NameLink> &stableNames)
{
    if (!platform::isValidPortNumber(number))
        return {false, QStringLiteral("The port number must be 1 to %1, not %2.")
                           .arg(platform::LastPortNumber)
                           .arg(number)};
#ifdef Q_OS_UNIX
    const QFileInfo info(device);
    const QString canonical = info.canonicalFilePath();
    struct stat status {};
    if (canonical.isEmpty() || ::stat(QFile::encodeName(canonical).constData(), &status) != 0)
        return {false, QStringLiteral("%1 does not exist.").arg(device)};
    if (!S_ISCHR(status.st_mode))
        return {false,
                QStringLiteral("%1 is not a character device, so not a serial port.").arg(device)};

    const QString portsFolder = platform::portsFolder(folder);
    if (!QDir().mkpath(portsFolder))
        return {false, QStringLiteral("Cannot create the folder %1.").arg(portsFolder)};
    const QString linkPath = portsFolder + QStringLiteral("/com%1").arg(number);
    const QFileInfo existing(linkPath);
    if (existing.isDir() && !existing.isSymLink())
        return {false, QStringLiteral("%1 is a folder; remove it first.").arg(linkPath)};

    // Made beside it and renamed over it, so a running program never finds the
    // port missing in between.
    const QString target = linkTargetFor(device, canonical, stableNames);
    const QString fresh = portsFolder + QStringLiteral("/.com%1.new").arg(number);
    QFile::remove(fresh);
    if (QFile linked(target); !linked.link(fresh))
        return {false, QStringLiteral("Cannot create a link in %1: %2")
                           .arg(portsFolder, linked.errorString())};
    QString reason;
    if (!platform::renameOver(fresh, linkPath, &reason)) {
        QFile::remove(fresh);
        return {false, QStringLiteral("Cannot replace %1: %2").arg(linkPath, reason)};
    }
    QString message = QStringLiteral("Port %1: %2 -> %3").arg(number).arg(linkPath, target);
    if (target != canonical)
        message += QStringLiteral(" (") + canonical + QLatin1Char(')');
    return {true, message};
#else
    Q_UNUSED(device);
    Q_UNUSED(folder);
    Q_UNUSED(stableNames);
    return {false, QStringLiteral("Port %1 is COM%1 here; there is nothing to link.").arg(number)};
#endif
}

} // namespace cli
