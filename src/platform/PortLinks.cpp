/*
 * Makes the ports/comN symbolic links that map a port number to a serial device on Unix, and
 * describes in one line what a port's link leads to. linkPort checks the number, checks that the
 * device is a character device and makes the ports folder. It then builds the link under a hidden
 * temporary name and renames it over the old one through renameOver. describeCurrentPortLink works
 * out the origin of the running program's device path and hands the resolved mapping to
 * describePortLink.
 */
#include "platform/PortLinks.h"

#include "platform/DataLocation.h"
#include "platform/FileSafety.h"
#include "platform/SystemRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#endif

namespace platform {

QString linkTargetFor(const QString &device, const QString &canonicalDevice,
                      const QList<NameLink> &stableNames)
{
    const QString stable = stableNameFor(canonicalDevice, stableNames);
    // A device reached through no stable name is linked as given but made absolute against the
    // working directory, so the link does not depend on the folder it sits in.
    return stable.isEmpty() ? QFileInfo(device).absoluteFilePath() : stable;
}

#ifdef Q_OS_UNIX
namespace {

// The ports folder, made when missing; the system's reason when it cannot be.
bool makePortsFolder(const QString &portsFolder, QString *reason)
{
    const QFileInfo existing(portsFolder);
    if (existing.isDir())
        return true;
    // A file or a symlink, even a dangling one, standing where the folder should be is refused
    // rather than replaced.
    if (existing.exists() || existing.isSymLink()) {
        *reason = QStringLiteral("%1 is there, but not a folder.").arg(portsFolder);
        return false;
    }
    // The folder above is the program's own or the user's, made as the
    // settings are.
    if (QString why; !makePrivateFolder(existing.absolutePath(), &why)) {
        *reason =
            QStringLiteral("Cannot create the folder %1: %2").arg(existing.absolutePath(), why);
        return false;
    }
    // EEXIST is accepted because the folder may have been made meanwhile; the 0777 mode is
    // narrowed by the umask, unlike the private folder above it.
    if (::mkdir(QFile::encodeName(portsFolder).constData(), 0777) != 0 && errno != EEXIST) {
        *reason = QStringLiteral("Cannot create the folder %1: %2")
                      .arg(portsFolder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

} // namespace
#endif

LinkResult linkPort(int number, const QString &device, const QString &folder,
                    const QList<NameLink> &stableNames)
{
    if (!isValidPortNumber(number))
        return {false, QStringLiteral("The port number must be 1 to %1, not %2.")
                           .arg(LastPortNumber)
                           .arg(number)};
#ifdef Q_OS_UNIX
    const QFileInfo info(device);
    const QString canonical = info.canonicalFilePath();
    struct stat status {};
    // canonicalFilePath is empty when the device or any link on the way to it is missing, so a
    // dangling name fails here too.
    if (canonical.isEmpty() || ::stat(QFile::encodeName(canonical).constData(), &status) != 0)
        return {false, QStringLiteral("%1 does not exist.").arg(device)};
    // The check is made on the resolved path, so a symlink to a regular file is refused as well.
    if (!S_ISCHR(status.st_mode))
        return {false,
                QStringLiteral("%1 is not a character device, so not a serial port.").arg(device)};

    const QString portsFolder = platform::portsFolder(folder);
    if (QString reason; !makePortsFolder(portsFolder, &reason))
        return {false, reason};
    const QString linkPath = portsFolder + QStringLiteral("/com%1").arg(number);
    const QFileInfo existing(linkPath);
    // A real folder named comN cannot be renamed over, whereas a symlink to a folder can, since
    // the rename replaces the link itself.
    if (existing.isDir() && !existing.isSymLink())
        return {false, QStringLiteral("%1 is a folder; remove it first.").arg(linkPath)};

    // Made beside it and renamed over it, so a running program never finds the
    // port missing in between.
    const QString target = linkTargetFor(device, canonical, stableNames);
    const QString fresh = portsFolder + QStringLiteral("/.com%1.new").arg(number);
    // Clears anything left by an earlier failed attempt, since QFile::link does not overwrite an
    // existing entry.
    QFile::remove(fresh);
    if (QFile linked(target); !linked.link(fresh))
        return {false, QStringLiteral("Cannot create a link in %1: %2")
                           .arg(portsFolder, linked.errorString())};
    QString reason;
    // On failure the temporary link is removed and comN stays as it was.
    if (!renameOver(fresh, linkPath, &reason)) {
        QFile::remove(fresh);
        return {false, QStringLiteral("Cannot replace %1: %2").arg(linkPath, reason)};
    }
    QString message = QStringLiteral("Port %1: %2 -> %3").arg(number).arg(linkPath, target);
    // When the target is not the canonical device, as with a stable name or a symlink given as the
    // device, the device reached is added in parentheses.
    if (target != canonical)
        message += QStringLiteral(" (") + canonical + QLatin1Char(')');
    return {true, message};
#else
    Q_UNUSED(device);
    Q_UNUSED(folder);
    Q_UNUSED(stableNames);
    // Elsewhere port N is COMN, so nothing is made and the result is a failure that says so.
    return {false, QStringLiteral("Port %1 is COM%1 here; there is nothing to link.").arg(number)};
#endif
}

namespace {

// The rightwards arrow that leadsTo puts before the target.
const QChar Arrow(0x2192);

// "→ target", with the device a stable name reaches, or that it reaches nothing.
QString leadsTo(const PortMapping &mapping)
{
    QString text = Arrow + QLatin1Char(' ') + mapping.linkTarget;
    // An empty device means the link resolves to nothing.
    if (mapping.device.isEmpty())
        text += QStringLiteral(" (not there)");
    else if (mapping.device != mapping.linkTarget)
        text += QStringLiteral(" (") + mapping.device + QLatin1Char(')');
    return text;
}

} // namespace

QString describePortLink(const PortMapping &mapping, PortOrigin origin)
{
    const QString name = QStringLiteral("ports/com%1").arg(mapping.number);
    const QString notLinked = name + QStringLiteral(": not linked");
    switch (origin) {
    case PortOrigin::Own:
        // With no link target, a device present means comN exists but is not a symbolic link.
        if (!mapping.linkTarget.isEmpty())
            return name + QLatin1Char(' ') + leadsTo(mapping);
        if (!mapping.device.isEmpty())
            return name + QStringLiteral(" (not a link)");
        return notLinked;
    case PortOrigin::Default:
        if (mapping.linkTarget.isEmpty())
            return notLinked;
        // For example, port 2 gives "ports/com2: not linked (the program's default →
        // /dev/ttyUSB0)".
        return notLinked + QStringLiteral(" (the program's default ") + leadsTo(mapping) +
               QLatin1Char(')');
    case PortOrigin::SystemNumbering:
        // mapping.path is the system's own device path that the port falls back on.
        return notLinked + QStringLiteral(" (port %1 is %2 until a port is linked)")
                               .arg(mapping.number)
                               .arg(mapping.path);
    }
    // Reached only for an origin value outside the three cases.
    return notLinked;
}

QString describeCurrentPortLink(int number)
{
    const DataLocation where = DataLocation::current();
    const OperatingSystem system = hostSystem();
    // On Windows nothing is looked up, because port N is COMN.
    if (system == OperatingSystem::Windows)
        return QStringLiteral("Port %1 is COM%1.").arg(number);
    const QString path = devicePathForPort(number, where);
    PortOrigin origin = PortOrigin::SystemNumbering;
    // The path devicePathForPort chose is matched against the link the own folder would give, then
    // the one the defaults folder would give; a path matching neither is the system's numbering.
    if (path == portDevicePath(number, system, where.folder, true))
        origin = PortOrigin::Own;
    else if (!where.defaultsFolder.isEmpty() &&
             path == portDevicePath(number, system, where.defaultsFolder, true))
        origin = PortOrigin::Default;
    return describePortLink(resolvePort(number, path), origin);
}

} // namespace platform
