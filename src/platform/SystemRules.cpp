/*
 * Maps a port number to where it is looked for on each system, strips ".exe" from Windows program
 * names, and picks how non-UTF-8 settings are read.
 */
#include "platform/SystemRules.h"

namespace platform {

QString portsFolder(const QString &programFolder)
{
    return programFolder + QStringLiteral("/ports");
}

QString portDevicePath(int number, OperatingSystem system, const QString &programFolder,
                       bool hasPortsFolder)
{
    if (system == OperatingSystem::Windows)
        return QStringLiteral("COM%1").arg(number);
    // Port numbers start at 1 but ttyS devices at 0, so port 3 becomes /dev/ttyS2.
    if (system == OperatingSystem::Linux && !hasPortsFolder)
        return QStringLiteral("/dev/ttyS%1").arg(number - 1);
    // Reached by Linux with a ports folder and by every other Unix, with or without one.
    return portsFolder(programFolder) + QStringLiteral("/com%1").arg(number);
}

QString programBaseName(const QString &fileName, OperatingSystem system)
{
    if (system == OperatingSystem::Windows &&
        fileName.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        return fileName.chopped(4);
    return fileName;
}

QStringConverter::Encoding legacyTextEncoding(OperatingSystem system)
{
    return system == OperatingSystem::Windows ? QStringConverter::System : QStringConverter::Latin1;
}

} // namespace platform
