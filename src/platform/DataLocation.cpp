/*
 * Decides where the program reads and writes its files, and resolves each numbered port's device
 * from the ports folders there. decide() applies the rule without the file system. current() feeds
 * it the running program's folder, its writability, the user's folder and the host system.
 * devicePathForPort() prefers the user's own entry over the one beside the program.
 */
#include "platform/DataLocation.h"

#include "platform/ProgramLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace platform {

namespace {

bool mayWriteIn(const QString &folder)
{
#if defined(Q_OS_UNIX)
    // access() answers for this user, a read-only mount and ACLs included.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
#else
    return QFileInfo(folder).isWritable();
#endif
}

// A dangling link is still the user's choice of device, so it counts.
bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

DataLocation DataLocation::decide(const QString &programFolder, const QString &baseName,
                                  bool programFolderWritable, const QString &userFolder,
                                  OperatingSystem system)
{
    // A writable /opt/x keeps its own folder with no defaults. A /usr/bin program moves to the
    // user folder with /usr/bin as defaults, whether or not it is writable. An empty user folder
    // keeps the program folder either way.
    const bool ownFolder = programFolderWritable && !isPackageManagedFolder(programFolder, system);
    if (ownFolder || userFolder.isEmpty())
        return {programFolder, QString(), baseName};
    return {userFolder, programFolder, baseName};
}

DataLocation DataLocation::current()
{
    const ProgramLocation &program = ProgramLocation::current();
    return decide(program.folder, program.baseName, mayWriteIn(program.folder), userDataFolder(),
                  hostSystem());
}

bool isPackageManagedFolder(const QString &folder, OperatingSystem system)
{
    if (system == OperatingSystem::Windows)
        return false;
    // /usr/local is the administrator's own, as installed by hand.
    const auto within = [clean = QDir::cleanPath(folder)](QLatin1String top) {
        return clean == top || clean.startsWith(top + QLatin1Char('/'));
    };
    return within(QLatin1String("/usr")) && !within(QLatin1String("/usr/local"));
}

QString userDataFolder()
{
    // Qt reads $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/kivora");
}

QString settingsFolder()
{
    return DataLocation::current().folder;
}

QString devicePathForPort(int number, const DataLocation &where)
{
    const OperatingSystem system = hostSystem();
    const auto hasPorts = [](const QString &folder) {
        return QFileInfo(portsFolder(folder)).isDir();
    };
    if (!where.defaultsFolder.isEmpty() && hasPorts(where.defaultsFolder)) {
        const QString own = portDevicePath(number, system, where.folder, true);
        const QString fallback = portDevicePath(number, system, where.defaultsFolder, true);
        // The program's entry is used only when the user has none for this port, and either the
        // program has one or the user has no ports folder at all.
        if (!entryExists(own) && (entryExists(fallback) || !hasPorts(where.folder)))
            return fallback;
    }
    return portDevicePath(number, system, where.folder, hasPorts(where.folder));
}

QStringList portMappingEntries(int number, const DataLocation &where)
{
    const OperatingSystem system = hostSystem();
    if (system == OperatingSystem::Windows)
        return {};
    QStringList entries;
    for (const QString &folder : {where.folder, where.defaultsFolder}) {
        if (!folder.isEmpty())
            entries << portsFolder(folder) << portDevicePath(number, system, folder, true);
    }
    // The chosen path is appended last, even when it already appears among the listed entries.
    return entries << devicePathForPort(number, where);
}

} // namespace platform
