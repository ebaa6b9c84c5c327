#pragma once

#include "platform/SystemRules.h"

#include <QString>
#include <QStringList>

// Where the program keeps the files it writes: the settings file, the ports/
// links, and whatever else belongs beside the settings. Normally the folder it
// was started from, so copies under other names serve other controllers. A
// program the user may not change (a read-only folder, or one under /usr,
// whose files belong to the package manager) writes to the user's own folder
// instead, under the same names, and reads what lies beside it as defaults.
namespace platform {

struct DataLocation {
    QString folder;         // where the program's files are written (and read first)
    QString defaultsFolder; // the program's folder when it is only read; empty otherwise
    QString baseName;       // the name the program was started under: "<baseName>.ini"

    // The rule itself, without touching the file system.
    static DataLocation decide(const QString &programFolder, const QString &baseName,
                               bool programFolderWritable, const QString &userFolder,
                               OperatingSystem system);
    // For the running program; asks the file system each time, so a program
    // pointed at another folder (tests do) is answered for that folder.
    static DataLocation current();
};

// /usr and everything under it but /usr/local: a package's files, never
// changed by hand.
bool isPackageManagedFolder(const QString &folder, OperatingSystem system);

// The user's folder for the program's files: $XDG_CONFIG_HOME/kivora, by
// default ~/.config/kivora (Windows: the user's local application data).
QString userDataFolder();

// The folder holding the settings file the program writes; whatever else is
// kept beside the settings belongs here too.
QString settingsFolder();

// The device for port N: the user's own ports/comN first, then the one beside
// the program; with neither folder, the system's numbering (SystemRules).
QString devicePathForPort(int number, const DataLocation &where = DataLocation::current());

// Every entry devicePathForPort() looks at for port N, and the path it
// chooses: what a stamp of the port's mapping is taken of (MappingStamp).
// None on Windows, whose COMN never leads elsewhere.
QStringList portMappingEntries(int number, const DataLocation &where = DataLocation::current());

} // namespace platform
