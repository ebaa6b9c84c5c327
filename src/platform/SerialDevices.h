#pragma once

#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <memory>
#include <optional>

class QThread;

// What the system offers as serial devices, and what a numbered port's mapping
// resolves to. The pure parts (choosing a stable name, describing a failed
// open) take what the filesystem said as arguments.
namespace platform {

struct SerialDevice {
    QString path; // e.g. /dev/ttyUSB0
    QString description;
    QString manufacturer;
    QString serialNumber;
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
    QString stableName; // the /dev/serial/by-id/ link to it, when there is one
};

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
    // The folders whose entries say when the devices may have changed.
    explicit SerialDeviceScan(QObject *parent = nullptr,
                              const QStringList &deviceFolders = {
                                  QStringLiteral("/dev"), QStringLiteral("/dev/serial/by-id")});
    ~SerialDeviceScan() override;

    // A request while a scan runs is answered by that scan. One made while
    // the device folders hold the names they held for the last list is not
    // answered: that list still stands (a port that stays unplugged would
    // otherwise have the devices listed again at every probe). Where there
    // are no such folders (Windows), every request lists them.
    void start();

signals:
    void finished(const QList<platform::SerialDevice> &devices);

private:
    QStringList deviceNames() const;

    QStringList m_deviceFolders;
    QStringList m_listedNames; // the device folders' entries when last listed
    bool m_listed = false;
    QThread *m_thread = nullptr;
};

} // namespace platform
