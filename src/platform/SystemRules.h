#pragma once

#include <QString>
#include <QStringConverter>

// The rules that differ between systems, as plain functions of the system so
// every variant is tested wherever the tests run. The #ifdef'ed code passes
// hostSystem().
namespace platform {

enum class OperatingSystem { Linux, Windows, OtherUnix };

constexpr OperatingSystem hostSystem()
{
#if defined(Q_OS_WIN)
    return OperatingSystem::Windows;
#elif defined(Q_OS_LINUX)
    return OperatingSystem::Linux;
#else
    return OperatingSystem::OtherUnix;
#endif
}

constexpr int FirstPortNumber = 1;
constexpr int LastPortNumber = 255;
constexpr bool isValidPortNumber(int number)
{
    return number >= FirstPortNumber && number <= LastPortNumber;
}

// The folder beside the program where the user maps ports by hand.
QString portsFolder(const QString &programFolder);

// Where port N is looked for. Windows: "COMN". Elsewhere, once the program's
// folder has a ports/ folder the user maps ports by hand, so port N is
// ports/comN and nothing else; without that folder Linux falls back to its
// usual numbering, /dev/ttyS(N-1), and other systems have none.
QString portDevicePath(int number, OperatingSystem system, const QString &programFolder,
                       bool hasPortsFolder);

// The program's name as its files are named after it: on Windows without
// ".exe" in any case; elsewhere the file name as it is.
QString programBaseName(const QString &fileName, OperatingSystem system);

// How a settings file that is not UTF-8 is read: the system's 8-bit code page
// on Windows, where such files were written; Latin-1 elsewhere, which reads
// every byte as some character.
QStringConverter::Encoding legacyTextEncoding(OperatingSystem system);

} // namespace platform
