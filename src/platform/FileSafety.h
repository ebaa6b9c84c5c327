#pragma once

#include <QString>

class QFileDevice;

// Replacing a file so that a crash or a power cut leaves the old one or the
// new one, never neither. Each failure gives the system's own reason.
namespace platform {

// Forces the file's written contents to the disk.
bool syncFile(QFileDevice &file, QString *reason);

// Forces a folder's entries to the disk, so a rename or a new name in it
// survives a power cut. Without such a call the rename may be lost although
// the new file's contents were synced.
bool syncFolder(const QString &folder, QString *reason);

// Renames `from` over `to` in one step and syncs the folder that holds `to`.
// True once renamed: the folder's sync is the best the system allows.
bool renameOver(const QString &from, const QString &to, QString *reason);

// Makes the folder and any missing folder above it, each readable by its
// owner alone (as the XDG base directory rules ask of the user's own
// folders); true when it is there already.
bool makePrivateFolder(const QString &folder, QString *reason);

} // namespace platform
