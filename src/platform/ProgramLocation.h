#pragma once

#include <QString>

// Where the program was started from: its folder and the name it was started
// under. Copies of the executable under other names (also symlinks) each get
// their own settings file and port folder, so the name is the one invoked, not
// the resolved target.
namespace platform {

struct ProgramLocation {
    QString folder;   // absolute, without a trailing separator
    QString baseName; // file name; on Windows without ".exe"

    // Taken once at start from argv[0] (Windows: the module's path).
    static void initFromArguments(const char *argv0);
    // Tests point the program at a folder of their own.
    static void set(const QString &folder, const QString &baseName);
    static const ProgramLocation &current();

    static ProgramLocation fromInvocation(const QString &argv0, const QString &workingDir,
                                          const QString &searchPath);
};

} // namespace platform
