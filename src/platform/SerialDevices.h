#pragma once

#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QThread;

// What the system offers as serial devices, and what a numbered port's mapping
// resolves to. The pure parts (choosing a stable name, describing a failed
// open, a device's state) take what the filesystem said as arguments.
namespace platform {

// Whether a device could be opened now, as its lock file and its permissions
// tell without opening it: opening resets a board wired to reset on DTR (an
// Arduino Uno).
enum class DeviceState {
    Free,     // nobody holds it, and this user may open it
    OpenHere, // this program holds it
    Busy,     // another program's lock file names it
    NoAccess, // this user may not open it
    Missing,  // no character device there
};

// What the system says of a device, gathered without opening it.
struct DeviceFacts {
    bool characterDevice = false; // false: nothing there, or not a device
    bool mayReadWrite = false;    // for this user
    qint64 lockHolder = 0;        // the process its lock file names; 0: no lock file
    bool holderRunning = false;
    bool holderIsThisProgram = false;
    QString group;                  // the device's group
    bool groupMayReadWrite = false; // whether joining the group would give access
};

struct DeviceStatus {
    DeviceState state = DeviceState::Missing;
    qint64 holder = 0;   // the process that holds it, when busy
    QString accessGroup; // the group to join, when there is no access
};

DeviceStatus deviceStatus(const DeviceFacts &facts);
// "free", "open here", "busy (process 1234)", "no access", "missing".
QString deviceStatusText(const DeviceStatus &status);
// The one command that gives this user access to devices of the group; it
// takes effect at the next login.
QString accessCommand(const QString &group);

// The process a serial lock file names: the first line, in the lock files of
// Qt's serial ports and of the older programs alike ("1234" or "      1234");
// 0 when it names none.
qint64 lockHolderFrom(const QByteArray &contents);
// The file Qt's serial ports lock a device with, in the first of the usual
// lock folders that holds it or may be written to: LCK..ttyACM0, LCK..pts_3.
QString serialLockFile(const QString &device);
// The folder a new lock file is made in; what to watch for locks coming and going.
QString serialLockFolder();

// Looks at the device (its canonical path) and its lock file.
DeviceFacts lookAtDevice(const QString &device);
inline DeviceStatus deviceStatusNow(const QString &device)
{
    return deviceStatus(lookAtDevice(device));
}

struct SerialDevice {
    QString path; // e.g. /dev/ttyUSB0
    QString description;
    QString manufacturer;
    QString serialNumber;
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
    QString stableName;  // the /dev/serial/by-id/ link to it, when there is one
    DeviceStatus status; // when it was listed
};

// A device as a listing shows it: its path, then what the system says of it,
// each "label: value" that has a value.
QString describeDevice(const SerialDevice &device);

// A device as a row of columns: path, description, manufacturer, serial
// number, stable name (its name in /dev/serial/by-id) and state.
QStringList deviceRow(const SerialDevice &device);

// A link and the device it resolves to.
struct NameLink {
    QString path;
    QString device;
};

// The link that resolves to this device; the first in name order when several
// do, empty when none does.
QString stableNameFor(const QString &device, const QList<NameLink> &links);

// The links in a folder of stable names, resolved; dangling ones left out.
QList<NameLink> readNameLinks(const QString &folder = QStringLiteral("/dev/serial/by-id"));

// Every serial device Qt Serial Port finds, in path order.
QList<SerialDevice> findSerialDevices();

// Where the serial devices come from: the folders whose entries change as
// devices come and go, and what lists them (called on a thread of its own).
struct DeviceSource {
    QStringList folders;
    std::function<QList<SerialDevice>()> list;
};
// The system's: /dev and /dev/serial/by-id, and Qt Serial Port. One seam:
// tests give devices of their own (pseudo-terminals, which Qt does not list).
DeviceSource deviceSource();
void setDeviceSourceHook(std::optional<DeviceSource> source);

// Port N's mapping as the filesystem has it now.
struct PortMapping {
    int number = 0;
    QString path;       // where the port is looked for
    QString linkTarget; // what the link at path says, when it is one
    QString device;     // what path resolves to; empty when nothing is there
};

PortMapping resolvePort(int number, const QString &path);

// What a port's mapping is decided by, as the file system has it now: for
// each entry, whether it is there, a folder, or a link and to what, and the
// same for every link those lead through. Checking it again costs an lstat()
// an entry and a readlink() a link, and resolves and allocates nothing, so it
// can be done before every command. On Linux the folders on those paths are
// watched as well, and while nothing has happened in them a check is a single
// read of an empty queue: a path lookup costs more than all the rest of a
// command. While it holds, the mapping resolves to what it did when the stamp
// was taken; when it does not, it may not.
class MappingStamp {
public:
    MappingStamp(); // holds nothing, so it always holds
    explicit MappingStamp(const QStringList &entries);
    MappingStamp(MappingStamp &&other) noexcept;
    MappingStamp &operator=(MappingStamp &&other) noexcept;
    ~MappingStamp();
    bool holds() const;

private:
    enum class Kind { Missing, Link, Folder, Other };
    struct Entry {
        QByteArray path; // as the system names it
        Kind kind = Kind::Missing;
        QByteArray target; // a link's
    };
    class Watch;
    static Entry look(const QByteArray &path);
    static bool looksTheSame(const Entry &entry);
    bool watchAndLook() const;
    QList<Entry> m_entries;
    mutable std::unique_ptr<Watch> m_watch; // none: every check looks
    mutable bool m_watchable = true;        // false once a watch could not be set up
};

// The ports/comN entries in a folder, by number; other names are left out.
QList<PortMapping> mappedPorts(const QString &portsFolder);

enum class PortState {
    Present,  // there, and free to open
    Missing,  // nothing there, or a link to nothing
    Busy,     // another program holds it
    NoAccess, // this user may not open it
};

// What a failed open of the device says of it. Qt reports a lock held by
// another program as a permission error too; only a device this user may not
// open fails the plain access check. Present: there, but it would not open for
// another reason.
PortState stateAfterFailedOpen(QSerialPort::SerialPortError error, const QString &device);

// Tries the device the way the program opens it (lock file included) and lets
// go at once.
PortState probePortState(const PortMapping &mapping);
QString portStateName(PortState state);

// "Port N: path -> link target -> device", or "(does not exist)" at the end.
QString describeMapping(const PortMapping &mapping);

// Why a port would not open, for a tooltip: where it looked, what that
// resolves to, and the system's words. Plain text.
QString describeOpenFailure(const PortMapping &mapping, const QString &systemText);

// "Serial devices:" and a line for each, or "No serial devices found.".
QString describeSerialDevices(const QList<SerialDevice> &devices);

// Lists the serial devices on a thread of its own: on a machine with many
// ports the system can take seconds to answer, and nothing waits for it.
class SerialDeviceScan : public QObject {
    Q_OBJECT
public:
    explicit SerialDeviceScan(QObject *parent = nullptr, DeviceSource source = deviceSource());
    ~SerialDeviceScan() override;

    // A request while a scan runs is answered by that scan, and once it has
    // ended by another when the device folders changed meanwhile. One made
    // while the device folders hold the names they held for the last list is
    // not answered: that list still stands (a port that stays unplugged would
    // otherwise have the devices listed again at every probe). Where there
    // are no such folders (Windows), every request lists them.
    void start();

    const QStringList &deviceFolders() const { return m_source.folders; }

signals:
    void finished(const QList<platform::SerialDevice> &devices);

private:
    QStringList deviceNames() const;

    DeviceSource m_source;
    QStringList m_listedNames; // the device folders' entries when last listed
    bool m_listed = false;
    bool m_requestedWhileScanning = false;
    QThread *m_thread = nullptr;
};

} // namespace platform
