#include "platform/FileSafety.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

std::filesystem::path fileSystemPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

bool fail(QString *reason, const QString &why)
{
    if (reason)
        *reason = why;
    return false;
}

#ifdef Q_OS_UNIX
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
#endif

} // namespace

bool syncFile(QFileDevice &file, QString *reason)
{
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0)
        return fail(reason, systemReason(errno));
#else
    if (!file.flush())
        return fail(reason, file.errorString());
#endif
    return true;
}

bool syncFolder(const QString &folder, QString *reason)
{
#ifdef Q_OS_UNIX
    const int handle =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return fail(reason, systemReason(errno));
    const int result = ::fsync(handle);
    const int error = errno;
    ::close(handle);
    // Some file systems cannot sync a folder at all (EINVAL); there is nothing
    // more to be had from them.
    if (result != 0 && error != EINVAL)
        return fail(reason, systemReason(error));
#else
    Q_UNUSED(folder);
    Q_UNUSED(reason); // Windows cannot sync a folder; NTFS journals the rename
#endif
    return true;
}

bool renameOver(const QString &from, const QString &to, QString *reason)
{
    std::error_code failure;
    std::filesystem::rename(fileSystemPath(from), fileSystemPath(to), failure);
    if (failure)
        return fail(reason, QString::fromLocal8Bit(failure.message().c_str()));
    // The new file is in place whether or not the folder syncs: reporting a
    // failure now would have the caller keep an old state the disk no longer
    // holds. Some file systems refuse to sync a folder at all.
    syncFolder(QFileInfo(to).absolutePath(), nullptr);
    return true;
}

bool makePrivateFolder(const QString &folder, QString *reason)
{
    const QFileInfo info(folder);
    if (info.isDir())
        return true;
    const QString above = info.absolutePath();
    if (above != info.absoluteFilePath() && !makePrivateFolder(above, reason))
        return false;
#ifdef Q_OS_UNIX
    if (::mkdir(QFile::encodeName(info.absoluteFilePath()).constData(), 0700) != 0 &&
        errno != EEXIST)
        return fail(reason, systemReason(errno));
    return true;
#else
    std::error_code failure;
    std::filesystem::create_directory(fileSystemPath(info.absoluteFilePath()), failure);
    if (failure)
        return fail(reason, QString::fromLocal8Bit(failure.message().c_str()));
    return true;
#endif
}

} // namespace platform
