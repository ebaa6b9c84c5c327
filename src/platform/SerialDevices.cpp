/*
 * Lists serial devices with their state, maps numbered ports to device paths, and notices when
 * such a mapping changes. findSerialDevices takes Qt's port list, resolves each path, pairs it
 * with its stable by-id name and a status, and sorts by path; lookAtDevice gathers the raw facts
 * that deviceStatus turns into a state. MappingStamp records every path a port's name leads
 * through and, on Linux, watches their folders with inotify so holds() can skip looking again
 * until something stirs. SerialDeviceScan runs the device listing on its own thread, skips it when
 * the folder listings are unchanged, and emits finished on the object's thread.
 */
#include "platform/SerialDevices.h"

#include "platform/SystemRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>
#include <algorithm>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <sys/vfs.h>
#endif

namespace platform {

// The smallest matching link path by string order wins, so the answer does not depend on the
// listing's order; empty when no link leads to the device.
QString stableNameFor(const QString &device, const QList<NameLink> &links)
{
    QString best;
    for (const NameLink &link : links) {
        if (link.device == device && (best.isEmpty() || link.path < best))
            best = link.path;
    }
    return best;
}

// Each entry is resolved through all its links; an entry whose canonical path is empty, such as a
// dangling link, is left out.
QList<NameLink> readNameLinks(const QString &folder)
{
    QList<NameLink> links;
    const QDir dir(folder);
    for (const QFileInfo &entry :
         dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString device = entry.canonicalFilePath();
        if (!device.isEmpty())
            links.append({entry.absoluteFilePath(), device});
    }
    return links;
}

// The order of checks decides the state: not a character device gives Missing; a live lock held by
// this process gives OpenHere even without access; then lack of access beats a foreign lock; only
// then Busy or Free. For NoAccess the group to join is the device's own when that group may read
// and write and is neither empty nor root, else the fallback; e.g. group "uucp" with both group
// bits yields "uucp", group "root" yields the fallback.
DeviceStatus deviceStatus(const DeviceFacts &facts)
{
    if (!facts.characterDevice)
        return {DeviceState::Missing, 0, {}};
    // A lock file naming a process that has ended counts as no lock, so the device reads as Free.
    const bool locked = facts.lockHolder > 0 && facts.holderRunning;
    if (locked && facts.holderIsThisProgram)
        return {DeviceState::OpenHere, 0, {}};
    // Whether another program has it or not, this user could not open it.
    if (!facts.mayReadWrite) {
        const bool joinable = facts.groupMayReadWrite && !facts.group.isEmpty() &&
                              facts.group != QLatin1String("root");
        return {DeviceState::NoAccess, 0, joinable ? facts.group : QStringLiteral("dialout")};
    }
    if (locked)
        return {DeviceState::Busy, facts.lockHolder, {}};
    return {DeviceState::Free, 0, {}};
}

QString deviceStatusText(const DeviceStatus &status)
{
    switch (status.state) {
    case DeviceState::Free:
        return QStringLiteral("free");
    case DeviceState::OpenHere:
        return QStringLiteral("open here");
    case DeviceState::Busy:
        return QStringLiteral("busy (process %1)").arg(status.holder);
    case DeviceState::NoAccess:
        return QStringLiteral("no access");
    case DeviceState::Missing:
        return QStringLiteral("missing");
    }
    // Reached only for a value outside the enumeration.
    return {};
}

QString accessCommand(const QString &group)
{
    return QStringLiteral("sudo usermod -aG %1 $USER").arg(group);
}

// Only the first line counts, trimmed of spaces: "  1234\n" gives 1234, while "abc", "0" or "-5"
// give 0, which callers read as no holder.
qint64 lockHolderFrom(const QByteArray &contents)
{
    const qsizetype end = contents.indexOf('\n');
    const QByteArray first = (end < 0 ? contents : contents.left(end)).trimmed();
    bool ok = false;
    const qint64 pid = first.toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

namespace {

// The folders Qt's serial ports look for lock files in, in their order.
const QStringList &lockFolders()
{
    // Built once, on first call.
    static const QStringList folders{QStringLiteral("/var/lock"),
                                     QStringLiteral("/etc/locks"),
                                     QStringLiteral("/var/spool/locks"),
                                     QStringLiteral("/var/spool/uucp"),
                                     QStringLiteral("/tmp"),
                                     QStringLiteral("/var/tmp"),
                                     QStringLiteral("/var/lock/lockdev"),
                                     QStringLiteral("/run/lock")};
    return folders;
}

// "/dev/ttyUSB0" becomes "LCK..ttyUSB0" and "/dev/serial/x" becomes "LCK..serial_x"; a path
// outside /dev keeps its leading slash, turned into an underscore.
QString lockFileName(const QString &device)
{
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    return QStringLiteral("LCK..") + name.replace(QLatin1Char('/'), QLatin1Char('_'));
}

} // namespace

// The first readable folder where the lock file already exists, or where one could be written;
// empty when no folder qualifies.
QString serialLockFile(const QString &device)
{
    const QString name = lockFileName(device);
    for (const QString &folder : lockFolders()) {
        const QFileInfo info(folder);
        const QString path = folder + QLatin1Char('/') + name;
        if (info.isReadable() && (QFileInfo::exists(path) || info.isWritable()))
            return path;
    }
    return {};
}

// Unlike serialLockFile, the folder must exist as a folder and be both readable and writable.
QString serialLockFolder()
{
    for (const QString &folder : lockFolders()) {
        const QFileInfo info(folder);
        if (info.isDir() && info.isReadable() && info.isWritable())
            return folder;
    }
    return {};
}

// Off Unix every fact keeps its default, which deviceStatus reads as Missing.
DeviceFacts lookAtDevice([[maybe_unused]] const QString &device)
{
    DeviceFacts facts;
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(device);
    struct stat status {};
    // stat follows links, so a link to a character device counts as that device.
    if (::stat(path.constData(), &status) != 0 || !S_ISCHR(status.st_mode))
        return facts;
    facts.characterDevice = true;
    facts.mayReadWrite = ::access(path.constData(), R_OK | W_OK) == 0;
    // Both the group read and the group write bit must be set.
    facts.groupMayReadWrite = (status.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    // Devices are looked at on the scan's thread and on the window's alike.
    group entry{};
    group *owner = nullptr;
    char names[4096];
    // When the buffer is too small or the group is unknown the call fails and the group stays
    // empty, which deviceStatus treats as not joinable.
    if (::getgrgid_r(status.st_gid, &entry, names, sizeof names, &owner) == 0 && owner)
        facts.group = QString::fromLocal8Bit(owner->gr_name);
    if (const QString lockPath = serialLockFile(device); !lockPath.isEmpty()) {
        QFile lock(lockPath);
        if (lock.open(QIODevice::ReadOnly))
            facts.lockHolder = lockHolderFrom(lock.read(64));
    }
    if (facts.lockHolder > 0) {
        // A process of another user still answers, only refusing the signal.
        facts.holderRunning = ::kill(pid_t(facts.lockHolder), 0) == 0 || errno == EPERM;
        facts.holderIsThisProgram = facts.lockHolder == QCoreApplication::applicationPid();
    }
#endif
    return facts;
}

QString describeDevice(const SerialDevice &device)
{
    QStringList fields{device.path};
    const auto add = [&](const char *label, const QString &value) {
        if (!value.isEmpty())
            fields << QString::fromLatin1(label) + QStringLiteral(": ") + value;
    };
    const auto hex4 = [](quint16 value) {
        // Four lowercase hexadecimal digits, zero padded: 0x3f gives "003f".
        return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
    };
    add("description", device.description);
    add("manufacturer", device.manufacturer);
    add("serial", device.serialNumber);
    if (device.vendorId || device.productId)
        add("usb", (device.vendorId ? hex4(*device.vendorId) : QStringLiteral("????")) +
                       QLatin1Char(':') +
                       (device.productId ? hex4(*device.productId) : QStringLiteral("????")));
    add("by-id", device.stableName);
    add("state", deviceStatusText(device.status));
    return fields.join(QStringLiteral("  "));
}

// Six columns in a fixed order; the stable name is cut to its file name.
QStringList deviceRow(const SerialDevice &device)
{
    return {device.path,
            device.description,
            device.manufacturer,
            device.serialNumber,
            QFileInfo(device.stableName).fileName(),
            deviceStatusText(device.status)};
}

// The by-id links are read once and shared by every device.
QList<SerialDevice> findSerialDevices()
{
    const QList<NameLink> links = readNameLinks();
    QList<SerialDevice> devices;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        SerialDevice device;
        device.path = info.systemLocation();
        device.description = info.description();
        device.manufacturer = info.manufacturer();
        device.serialNumber = info.serialNumber();
        if (info.hasVendorIdentifier())
            device.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            device.productId = info.productIdentifier();
        // Empty when the path does not resolve; the raw path is then used for both the name lookup
        // and the status.
        const QString canonical = QFileInfo(device.path).canonicalFilePath();
        device.stableName = stableNameFor(canonical.isEmpty() ? device.path : canonical, links);
        device.status = deviceStatusNow(canonical.isEmpty() ? device.path : canonical);
        devices.append(device);
    }
    // Sorted by path, so the order does not follow Qt's.
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice &a, const SerialDevice &b) { return a.path < b.path; });
    return devices;
}

namespace {

// A function-local static, created on first use, so setting it never depends on the order statics
// start in.
std::optional<DeviceSource> &deviceSourceHook()
{
    static std::optional<DeviceSource> hook;
    return hook;
}

} // namespace

// The folders are what SerialDeviceScan lists to decide whether a new scan is needed; the function
// is what that scan runs.
DeviceSource deviceSource()
{
    if (deviceSourceHook())
        return *deviceSourceHook();
    return {{QStringLiteral("/dev"), QStringLiteral("/dev/serial/by-id")}, findSerialDevices};
}

void setDeviceSourceHook(std::optional<DeviceSource> source)
{
    // Passing an empty optional restores the default source.
    deviceSourceHook() = std::move(source);
}

// On Windows the name is the device. Elsewhere linkTarget is only the path's immediate link
// target, and device the fully resolved path, empty when the path leads nowhere, so a dangling
// link keeps its target but has no device.
PortMapping resolvePort(int number, const QString &path)
{
    PortMapping mapping{number, path, {}, {}};
    if (hostSystem() == OperatingSystem::Windows) {
        mapping.device = path; // COMN names the device itself
        return mapping;
    }
    const QFileInfo info(path);
    if (info.isSymLink())
        mapping.linkTarget = info.symLinkTarget();
    if (info.exists())
        mapping.device = info.canonicalFilePath();
    return mapping;
}

// The folders on the entries' paths, from each entry's own up to the root,
// watched for names coming, going and moving, and for going themselves. Any
// such event may have changed the mapping, so the stamp looks again.
class MappingStamp::Watch {
public:
#ifdef Q_OS_LINUX
    // Non-blocking, so quiet() drains the queue without ever waiting.
    explicit Watch(const QList<Entry> &entries) : m_queue(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        constexpr uint32_t Events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        if (m_queue < 0)
            return;
        QList<QByteArray> folders;
        for (const Entry &entry : entries) {
            // Relative paths cannot be watched reliably; the whole watch becomes unusable.
            if (!entry.path.startsWith('/')) {
                close();
                return;
            }
            // Each ancestor folder is collected up to the root: "/dev/serial/by-id/x" adds
            // "/dev/serial/by-id", "/dev/serial", "/dev" and "/", where the loop stops at size 1.
            for (QByteArray folder = entry.path; folder.size() > 1;) {
                folder.truncate(qMax<qsizetype>(folder.lastIndexOf('/'), 1));
                // Folders shared by several entries are watched once.
                if (!folders.contains(folder))
                    folders.append(folder);
            }
        }
        for (const QByteArray &folder : std::as_const(folders)) {
            // A folder not there yet is seen coming in the one above it.
            if (::inotify_add_watch(m_queue, folder.constData(), Events) < 0 && errno != ENOENT &&
                errno != ENOTDIR) {
                close();
                return;
            }
            // A folder another machine may change (a network or user-space
            // file system) tells nothing of those changes: looked at instead.
            struct statfs where {};
            if (::statfs(folder.constData(), &where) == 0 && changedElsewhere(where.f_type)) {
                close();
                return;
            }
        }
    }
    ~Watch()
    {
        close();
    }
    // False once close() has run for any reason.
    bool usable() const
    {
        return m_queue >= 0;
    }
    // Whether nothing happened since the last call; empties the queue.
    bool quiet()
    {
        // Any event read at all means something may have changed; the loop stops when the
        // non-blocking read finds nothing more.
        bool quiet = true;
        alignas(inotify_event) char events[4096];
        while (::read(m_queue, events, sizeof events) > 0)
            quiet = false;
        return quiet;
    }

private:
    // Network and user-space file systems, by the magic numbers statfs() gives.
    static bool changedElsewhere(long type)
    {
        constexpr uint32_t Elsewhere[] = {
            0x6969,     // NFS
            0x517B,     // SMB
            0xFF534D42, // CIFS
            0xFE534D42, // SMB2
            0x65735546, // FUSE
            0x00C36400, // Ceph
            0x5346414F, // AFS
            0x73757245, // Coda
            0x01161970, // GFS2
            0x7461636F, // OCFS2
        };
        // Compared on the low 32 bits, so a type value that arrives sign-extended still matches.
        return std::find(std::begin(Elsewhere), std::end(Elsewhere), uint32_t(type)) !=
               std::end(Elsewhere);
    }
    // Safe to call twice: the descriptor is set to -1 after closing.
    void close()
    {
        if (m_queue >= 0)
            ::close(m_queue);
        m_queue = -1;
    }
    int m_queue;
#else
    // Without inotify there is never a usable watch, so holds() looks at every entry on every
    // call.
    explicit Watch(const QList<Entry> &) {}
    bool usable() const
    {
        return false;
    }
    bool quiet()
    {
        return false;
    }
#endif
};

// Defaulted here, where Watch is complete, since the owning unique_ptr needs the full type to
// destroy it.
MappingStamp::MappingStamp() = default;
MappingStamp::MappingStamp(MappingStamp &&other) noexcept = default;
MappingStamp &MappingStamp::operator=(MappingStamp &&other) noexcept = default;
MappingStamp::~MappingStamp() = default;

// Follows links breadth-first from the given paths, recording each path once, so the stamp covers
// every name the mapping passes through.
MappingStamp::MappingStamp([[maybe_unused]] const QStringList &entries)
{
#ifdef Q_OS_UNIX
    constexpr int MaxEntries = 40; // stops a loop of links, as the system does
    QList<QByteArray> pending;
    for (const QString &entry : entries)
        pending.append(QFile::encodeName(entry));
    while (!pending.isEmpty() && m_entries.size() < MaxEntries) {
        const QByteArray path = pending.takeFirst();
        // A path already recorded is skipped, so two links pointing at each other end the loop.
        if (std::any_of(m_entries.cbegin(), m_entries.cend(),
                        [&](const Entry &e) { return e.path == path; }))
            continue;
        m_entries.append(look(path));
        const QByteArray &target = m_entries.last().target;
        // Only links add further paths; folders, other files and missing paths end their chain.
        if (m_entries.last().kind != Kind::Link)
            continue;
        // What the link leads to may be a link again (/dev/serial/by-id/...).
        if (target.startsWith('/'))
            pending.append(target);
        else
            pending.append(
                QFile::encodeName(QDir::cleanPath(QFileInfo(QFile::decodeName(path)).path() +
                                                  QLatin1Char('/') + QFile::decodeName(target))));
    }
#endif
    // Watched only once taken: a change made before that shows now.
    watchAndLook();
}

// lstat rather than stat, so a link is recorded as itself; a path that cannot be looked at is
// Missing, and a link whose target cannot be read keeps an empty target.
MappingStamp::Entry MappingStamp::look(const QByteArray &path)
{
    Entry entry{path, Kind::Missing, {}};
#ifdef Q_OS_UNIX
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return entry;
    if (S_ISLNK(info.st_mode)) {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.constData(), target, sizeof target);
        entry.kind = Kind::Link;
        if (length > 0)
            entry.target = QByteArray(target, int(length));
    } else {
        entry.kind = S_ISDIR(info.st_mode) ? Kind::Folder : Kind::Other;
    }
#endif
    return entry;
}

// Judges the path by the same rules look() used to record it, so an untouched path always compares
// equal.
bool MappingStamp::looksTheSame([[maybe_unused]] const Entry &entry)
{
#ifdef Q_OS_UNIX
    struct stat info {};
    if (::lstat(entry.path.constData(), &info) != 0)
        return entry.kind == Kind::Missing;
    if (!S_ISLNK(info.st_mode))
        return entry.kind == (S_ISDIR(info.st_mode) ? Kind::Folder : Kind::Other);
    if (entry.kind != Kind::Link)
        return false;
    // Compared where it was read: nothing is allocated for it.
    char target[PATH_MAX];
    const ssize_t length = ::readlink(entry.path.constData(), target, sizeof target);
    // A failed readlink gives -1, which equals no recorded size.
    return length == entry.target.size() &&
           std::memcmp(target, entry.target.constData(), size_t(length)) == 0;
#else
    return true;
#endif
}

// Const, yet it may replace or drop the watch: a quiet queue answers without touching the file
// system.
bool MappingStamp::holds() const
{
    return (m_watch && m_watch->quiet()) || watchAndLook();
}

// Watched afresh, then looked at, so that whatever happens while looking is in
// the new queue: something happened, maybe in a folder that was not there to
// be watched before. A stamp that does not hold is not watched: it looks
// again at every check, and holds again only if the change is undone. Where
// its folders cannot be watched, it stops trying and looks at every check.
bool MappingStamp::watchAndLook() const
{
    // A new watch replaces the old one, whose destructor closes its queue.
    if (m_watchable) {
        m_watch = std::make_unique<Watch>(m_entries);
        // Once a watch proves unusable the stamp never tries to build another.
        m_watchable = m_watch->usable();
    }
    const bool same = std::all_of(m_entries.cbegin(), m_entries.cend(), looksTheSame);
    if (!same || !m_watchable)
        m_watch.reset();
    return same;
}

// Only names "com" followed by one to three digits without a leading zero are taken,
// case-sensitively: "com07" and "COM3" are skipped.
QList<PortMapping> mappedPorts(const QString &portsFolder)
{
    static const QRegularExpression name(QStringLiteral("^com([1-9][0-9]{0,2})$"));
    QList<PortMapping> ports;
    const QDir dir(portsFolder);
    for (const QString &entry :
         dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const auto match = name.match(entry);
        if (!match.hasMatch() || !isValidPortNumber(match.captured(1).toInt()))
            continue;
        ports.append(resolvePort(match.captured(1).toInt(), dir.absoluteFilePath(entry)));
    }
    // Sorted by number, so com10 comes after com9, not after com1 as a listing would put it.
    std::sort(ports.begin(), ports.end(),
              [](const PortMapping &a, const PortMapping &b) { return a.number < b.number; });
    return ports;
}

// Opens and closes the device to learn its state; a mapping without a device is Missing without
// any attempt.
PortState probePortState(const PortMapping &mapping)
{
    if (mapping.device.isEmpty())
        return PortState::Missing;
    QSerialPort port;
    port.setPortName(mapping.device);
    if (port.open(QIODevice::ReadWrite)) {
        port.close();
        return PortState::Present;
    }
    return stateAfterFailedOpen(port.error(), mapping.device);
}

// A permission error counts as NoAccess only when this user really lacks read and write access;
// otherwise the device refused for another reason and counts as Busy. Errors not listed leave the
// port Present.
PortState stateAfterFailedOpen(QSerialPort::SerialPortError error, const QString &device)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return PortState::Missing;
    case QSerialPort::OpenError:
        return PortState::Busy;
    case QSerialPort::PermissionError:
#ifdef Q_OS_UNIX
        if (::access(QFile::encodeName(device).constData(), R_OK | W_OK) != 0)
            return PortState::NoAccess;
#else
        Q_UNUSED(device);
#endif
        return PortState::Busy;
    default:
        return PortState::Present;
    }
}

QString portStateName(PortState state)
{
    switch (state) {
    case PortState::Present:
        return QStringLiteral("present");
    case PortState::Missing:
        return QStringLiteral("missing");
    case PortState::Busy:
        return QStringLiteral("busy");
    case PortState::NoAccess:
        return QStringLiteral("no access");
    }
    return {};
}

// E.g. "/p/com3" linking to "/dev/serial/by-id/abc", which resolves to "/dev/ttyUSB0", reads "Port
// 3: /p/com3 -> /dev/serial/by-id/abc -> /dev/ttyUSB0"; the device is added only when it differs
// from both path and link target.
QString describeMapping(const PortMapping &mapping)
{
    QString where = QStringLiteral("Port %1: %2").arg(mapping.number).arg(mapping.path);
    if (!mapping.linkTarget.isEmpty())
        where += QStringLiteral(" -> ") + mapping.linkTarget;
    if (mapping.device.isEmpty())
        where += QStringLiteral(" (does not exist)");
    else if (mapping.device != mapping.path && mapping.device != mapping.linkTarget)
        where += QStringLiteral(" -> ") + mapping.device;
    return where;
}

// The system's text follows on its own line, only when there is any.
QString describeOpenFailure(const PortMapping &mapping, const QString &systemText)
{
    QString text = describeMapping(mapping);
    if (!systemText.isEmpty())
        text += QLatin1Char('\n') + systemText;
    return text;
}

QString describeSerialDevices(const QList<SerialDevice> &devices)
{
    if (devices.isEmpty())
        return QStringLiteral("No serial devices found.");
    QStringList lines{QStringLiteral("Serial devices:")};
    for (const SerialDevice &device : devices) {
        QString line = QStringLiteral("  ") + device.path;
        if (!device.description.isEmpty())
            line += QStringLiteral(" (%1)").arg(device.description);
        if (!device.stableName.isEmpty())
            line += QStringLiteral(" = ") + device.stableName;
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

SerialDeviceScan::SerialDeviceScan(QObject *parent, DeviceSource source)
    : QObject(parent), m_source(std::move(source))
{
}

// One listing of each folder, no more: far less than listing the devices.
QStringList SerialDeviceScan::deviceNames() const
{
    QStringList names;
    for (const QString &folder : m_source.folders) {
        const QDir dir(folder);
        if (!dir.exists())
            continue;
        names << folder
              << dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                   QDir::NoDotAndDotDot,
                               QDir::Name);
    }
    return names;
}

SerialDeviceScan::~SerialDeviceScan()
{
    // The thread is our child, so it goes with us, but only once it has ended.
    if (m_thread)
        m_thread->wait();
}

void SerialDeviceScan::start()
{
    if (m_thread) {
        // The running scan answers for this request too, unless a device
        // came or went after it looked.
        m_requestedWhileScanning = true;
        return;
    }
    // Read before listing, so a device that comes meanwhile is listed next time.
    QStringList names = deviceNames();
    // The first call always scans. An empty list, when no folder exists, never counts as
    // unchanged, so then every call scans.
    if (m_listed && !names.isEmpty() && names == m_listedNames)
        return;
    m_listedNames = std::move(names);
    m_listed = true;
    // The lister is copied into the thread, which never reads m_source; the result is posted to
    // this object before the thread ends, so finished is emitted on this object's thread.
    m_thread = QThread::create([this, list = m_source.list] {
        const QList<SerialDevice> devices = list();
        QMetaObject::invokeMethod(
            this, [this, devices] { emit finished(devices); }, Qt::QueuedConnection);
    });
    // A child, not only deleteLater(): a scan ending just before we are
    // destroyed, or as the program quits, never gets its deferred delete.
    m_thread->setParent(this);
    // Runs on this object's thread. The pointer is cleared before start() is called again, since
    // start() returns early while a thread is held; that start() compares the listings again, so a
    // request made during a scan only leads to another scan when devices came or went.
    connect(m_thread, &QThread::finished, this, [this] {
        m_thread->deleteLater();
        m_thread = nullptr;
        if (std::exchange(m_requestedWhileScanning, false))
            start();
    });
    m_thread->start();
}

} // namespace platform
