/*
 * Records the program's folder and invoked name once per process in a function-local static, taken
 * from argv[0] and PATH on Unix or from the executable's path on Windows. Tests can set it
 * directly. current() fills it from Qt's application path on first use if nothing set a base name.
 */
#include "platform/ProgramLocation.h"

#include "platform/SystemRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace platform {

namespace {

ProgramLocation &stored()
{
    static ProgramLocation location;
    return location;
}

QString stripExe(const QString &fileName)
{
    return programBaseName(fileName, hostSystem());
}

} // namespace

ProgramLocation ProgramLocation::fromInvocation(const QString &argv0, const QString &workingDir,
                                                const QString &searchPath)
{
    QString path = argv0;
    // A name without a slash was found through PATH, so the PATH folders are searched in order; if
    // none holds an executable file of that name, argv0 is kept as given.
    if (!argv0.contains(QLatin1Char('/'))) {
        // Started through PATH: the first folder that holds an executable of that name.
        for (const QString &dir : searchPath.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
            const QFileInfo candidate(QDir(dir), argv0);
            if (candidate.isFile() && candidate.isExecutable()) {
                path = candidate.filePath();
                break;
            }
        }
    }
    // Absolute and tidied, but symlinks are not resolved: the link is the copy.
    const QFileInfo info(QDir(workingDir), path);
    // For example, argv0 "bin/../tool" run in /home/u gives the folder /home/u and the name tool.
    return {QDir::cleanPath(info.absolutePath()), stripExe(info.fileName())};
}

void ProgramLocation::initFromArguments(const char *argv0)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(argv0);
    const QFileInfo info(QCoreApplication::applicationFilePath());
    set(info.absolutePath(), stripExe(info.fileName()));
#else
    stored() = fromInvocation(QString::fromLocal8Bit(argv0), QDir::currentPath(),
                              qEnvironmentVariable("PATH"));
#endif
}

void ProgramLocation::set(const QString &folder, const QString &baseName)
{
    stored() = {QDir::cleanPath(folder), baseName};
}

const ProgramLocation &ProgramLocation::current()
{
    ProgramLocation &location = stored();
    if (location.baseName.isEmpty()) {
        const QFileInfo info(QCoreApplication::applicationFilePath());
        location = {info.absolutePath(), stripExe(info.fileName())};
    }
    return location;
}

} // namespace platform
