/*
 * Exercises the port commands against real pseudo-terminals in a scratch folder.
 * platform::linkPort makes ports/comN a symbolic link to a device, cli::listPorts reports each
 * link's state, and the device-status functions read a device's lock file. init runs before every
 * test and replaces the folder and both terminals, so each test starts with no ports folder and
 * two open, unlinked devices. The last test runs the built program through a link in the scratch
 * folder with the display variables emptied, then checks its output and exit codes.
 */
#include "PseudoTerminal.h"
#include "cli/PortCommands.h"
#include "platform/PortLinks.h"
#include "platform/ProgramLocation.h"
#include "platform/SerialControl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

// --link and --list-ports on real pseudo-terminals, and the program itself run
// without a display.
class PortCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void linkMakesOrReplacesThePort();
    void linkPrefersTheStableName();
    void linkRefuses_data();
    void linkRefuses();
    void listingShowsEachPortsState();
    void deviceStateFromItsLockFile();
    void programRunsCommandsWithoutADisplay();

private:
    // This is where linkPort puts port N inside the scratch folder. Tests read this link's target
    // to see which device the port leads to.
    QString portLink(int number) const
    {
        return m_dir->filePath(QStringLiteral("ports/com%1").arg(number));
    }
    // The program started from the scratch folder, so its ports/ is there.
    int runProgram(const QStringList &arguments, QString *out = nullptr, QString *err = nullptr);

    // All three are replaced in init before each test, and the old folder and its contents go with
    // the old QTemporaryDir.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PseudoTerminal> m_first;
    std::unique_ptr<PseudoTerminal> m_second;
};

void PortCommandsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_first = std::make_unique<PseudoTerminal>();
    m_second = std::make_unique<PseudoTerminal>();
    QVERIFY(m_first->open());
    QVERIFY(m_second->open());
}

void PortCommandsTest::linkMakesOrReplacesThePort()
{
    // linkPort creates the ports folder itself when it is missing.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("ports"))));
    // An empty name table means no stable names are looked up, so the link points at the device
    // path as given.
    const platform::LinkResult made =
        platform::linkPort(1, m_first->devicePath(), m_dir->path(), {});
    QVERIFY2(made.ok, qPrintable(made.message));
    QCOMPARE(QFileInfo(portLink(1)).symLinkTarget(), m_first->devicePath());
    QVERIFY(made.message.contains(portLink(1)));

    // Linking a number that already has a link repoints it instead of failing.
    const platform::LinkResult replaced =
        platform::linkPort(1, m_second->devicePath(), m_dir->path(), {});
    QVERIFY2(replaced.ok, qPrintable(replaced.message));
    QCOMPARE(QFileInfo(portLink(1)).symLinkTarget(), m_second->devicePath());
    // Nothing but the port is left in the folder.
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("ports")))
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("com1")});
}

void PortCommandsTest::linkPrefersTheStableName()
{
    // A by-id folder of our own: one name for the first terminal, none for the second.
    const QString byId = m_dir->filePath(QStringLiteral("by-id"));
    // The test builds its own by-id folder so that the stable names in it are known.
    QVERIFY(QDir().mkpath(byId));
    const QString stable = byId + QStringLiteral("/usb-Test_Line_0001-if00");
    QVERIFY(QFile::link(m_first->devicePath(), stable));
    const QString other = m_dir->filePath(QStringLiteral("other-name"));
    // This second path to the first terminal lies outside by-id. The loop below shows that a
    // stable name is found by the device a path leads to, not by the path itself.
    QVERIFY(QFile::link(m_first->devicePath(), other));
    // readNameLinks gathers the by-id links, so linkPort can look up a stable name for a device.
    const auto names = platform::readNameLinks(byId);

    // Whether it is given the device path or another link to it, port 7 ends up pointing at the
    // by-id name rather than at the device.
    for (const QString &given : {m_first->devicePath(), other}) {
        const platform::LinkResult result = platform::linkPort(7, given, m_dir->path(), names);
        QVERIFY2(result.ok, qPrintable(result.message));
        QCOMPARE(QFileInfo(portLink(7)).symLinkTarget(), stable);
    }
    // The second terminal has no by-id name, so port 8 falls back to the device path.
    QVERIFY(platform::linkPort(8, m_second->devicePath(), m_dir->path(), names).ok);
    QCOMPARE(QFileInfo(portLink(8)).symLinkTarget(), m_second->devicePath());
}

void PortCommandsTest::linkRefuses_data()
{
    // "what" picks the bad input to build, and "reason" is text the refusal message must contain.
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a plain file") << "file"
                                  << "not a character device";
    QTest::newRow("a folder") << "folder"
                              << "not a character device";
    QTest::newRow("nothing there") << "missing"
                                   << "does not exist";
    QTest::newRow("a dangling link") << "dangling"
                                     << "does not exist";
    QTest::newRow("the port is a folder") << "port-folder"
                                          << "is a folder";
    QTest::newRow("port 0") << "port-0"
                            << "1 to 255";
    QTest::newRow("port 256") << "port-256"
                              << "1 to 255";
    QTest::newRow("a file named ports") << "ports-file"
                                        << "/ports is there, but not a folder.";
}

void PortCommandsTest::linkRefuses()
{
    QFETCH(QString, what);
    QFETCH(QString, reason);
    // Every row gets the same setup: a plain file, a link to a path that does not exist, port 2
    // linked to the first terminal, and port 3 made as a folder.
    const QString file = m_dir->filePath(QStringLiteral("plain.txt"));
    QFile plain(file);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("not a port");
    plain.close();
    const QString dangling = m_dir->filePath(QStringLiteral("dangling"));
    QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("gone")), dangling));
    // Port 2 leads to the first terminal; a refusal leaves it as it was.
    QVERIFY(platform::linkPort(2, m_first->devicePath(), m_dir->path(), {}).ok);
    QVERIFY(QDir().mkpath(portLink(3)));

    // By default the call would repoint port 2 to the second terminal, so a row accepted in error
    // would show up in the port 2 check below.
    int number = 2;
    QString device = m_second->devicePath();
    QString folder = m_dir->path();
    // The last branch reads the number from the row name: "port-256".mid(5) is "256", and "port-0"
    // gives 0.
    if (what == QLatin1String("file"))
        device = file;
    else if (what == QLatin1String("folder"))
        device = m_dir->path();
    else if (what == QLatin1String("missing"))
        device = QStringLiteral("/dev/kivora-no-such-device");
    else if (what == QLatin1String("dangling"))
        device = dangling;
    else if (what == QLatin1String("port-folder"))
        number = 3;
    else if (what == QLatin1String("ports-file"))
        folder = m_dir->filePath(QStringLiteral("elsewhere"));
    else
        number = what.mid(5).toInt();
    // Stops root as well as anyone.
    QFile portsFile(folder + QStringLiteral("/ports"));
    // Only this row puts a regular file named ports in a separate folder, so linkPort cannot make
    // its ports folder there.
    if (what == QLatin1String("ports-file")) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(portsFile.open(QIODevice::WriteOnly));
        portsFile.close();
    }

    const platform::LinkResult result = platform::linkPort(number, device, folder, {});
    QVERIFY(!result.ok);
    QVERIFY2(result.message.contains(reason), qPrintable(result.message));
    // After any refusal, port 2 still leads to the first terminal and port 3 is still a folder. In
    // the ports-file row they stay untouched because that call works on the other folder.
    QCOMPARE(QFileInfo(portLink(2)).symLinkTarget(), m_first->devicePath());
    QVERIFY(QFileInfo(portLink(3)).isDir());
    // The file that blocked the ports folder is left in place as a file.
    if (what == QLatin1String("ports-file"))
        QVERIFY(QFileInfo(portsFile.fileName()).isFile());
}

void PortCommandsTest::listingShowsEachPortsState()
{
    // The three ports cover three states: com1 leads to a live terminal, com2 to a path that does
    // not exist, and com12 to the second terminal, which is later held open.
    QVERIFY(platform::linkPort(1, m_first->devicePath(), m_dir->path(), {}).ok);
    QVERIFY(QFile::link(QStringLiteral("/dev/kivora-unplugged"), portLink(2)));
    QVERIFY(platform::linkPort(12, m_second->devicePath(), m_dir->path(), {}).ok);
    // Not ports: another name, and numbers outside 1..255.
    for (const char *name : {"notes.txt", "com0", "com256", "com01"})
        QVERIFY(QFile::link(m_first->devicePath(),
                            m_dir->filePath(QStringLiteral("ports/") + QLatin1String(name))));

    // Port 12 is held by a program (this one), as the window holds its port.
    platform::ProgramLocation::set(m_dir->path(), QStringLiteral("kivora-test"));
    // SerialControl opens the port by number through the location set just above, so holder takes
    // com12 of the scratch folder.
    platform::SerialControl holder;
    const auto settings = *platform::LineSettings::forBaud(QStringLiteral("9600"));
    QVERIFY2(holder.open(12, settings), qPrintable(holder.lastFailure().detail));

    // The listing begins with a serial-device section that depends on the machine, so only the
    // part from "Ports in" onward is compared exactly.
    const QString listing = cli::listPorts(m_dir->path());
    const QString portsPart = listing.mid(listing.indexOf(QLatin1String("Ports in")));
    // Ports come in numeric order, com2 before com12, each as link, target and state separated by
    // two spaces. notes.txt, com0, com256 and com01 are all absent, so only com followed by 1 to
    // 255 without leading zeros counts as a port.
    QCOMPARE(portsPart, QStringLiteral("Ports in %1 (port N is comN there and nothing else):\n"
                                       "  com1 -> %2  present\n"
                                       "  com2 -> /dev/kivora-unplugged  missing\n"
                                       "  com12 -> %3  busy\n")
                            .arg(m_dir->filePath(QStringLiteral("ports")), m_first->devicePath(),
                                 m_second->devicePath()));
    QVERIFY(listing.startsWith(QLatin1String("Serial devices:\n")));

    // Let go, it is free again; and a present port was not left locked by the listing.
    holder.close();
    QVERIFY(cli::listPorts(m_dir->path())
                .contains(QStringLiteral("com12 -> %1  present").arg(m_second->devicePath())));
    // Reopening succeeds, so the listings above did not leave com12 locked.
    QVERIFY2(holder.open(12, settings), qPrintable(holder.lastFailure().detail));

    // A user with no links of their own yet, the folder's links as defaults.
    QTemporaryDir user;
    // The second argument is a folder whose ports serve as defaults. The user folder has no ports
    // yet, so its section says none and the defaults section lists com1 from the scratch folder.
    const QString withDefaults = cli::listPorts(user.path(), m_dir->path());
    QVERIFY2(withDefaults.contains(QStringLiteral("Ports in %1/ports (port N is comN there and "
                                                  "nothing else):\n  none; make one")
                                       .arg(user.path())),
             qPrintable(withDefaults));
    QVERIFY2(withDefaults.contains(
                 QStringLiteral("Default ports in %1 (for each comN you have "
                                "not linked yourself):\n  com1 -> %2  present")
                     .arg(m_dir->filePath(QStringLiteral("ports")), m_first->devicePath())),
             qPrintable(withDefaults));
}

// What a device's lock file and permissions say, without opening it: the lock
// of a program that still runs holds it, a lock left by one that ended does
// not, and a lock of our own is a port this program has open.
void PortCommandsTest::deviceStateFromItsLockFile()
{
    const QString device = m_first->devicePath();
    const auto stateNow = [&] {
        return platform::deviceStatusText(platform::deviceStatusNow(device));
    };
    // The test writes and removes this lock file itself, so it skips when there is no path or a
    // lock already exists.
    const QString lockPath = platform::serialLockFile(device);
    if (lockPath.isEmpty() || QFileInfo::exists(lockPath))
        QSKIP("no lock folder to write, or the terminal's lock is held already");
    QCOMPARE(stateNow(), QStringLiteral("free"));
    QCOMPARE(platform::deviceStatusText(platform::deviceStatusNow(m_dir->path())),
             QStringLiteral("missing")); // a folder is no device

    {
        // QSerialPort locks the device while it is open. Because the lock belongs to this process,
        // the state reads "open here".
        QSerialPort port(device);
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        QVERIFY(QFileInfo::exists(lockPath)); // where Qt's ports lock it
        QCOMPARE(stateNow(), QStringLiteral("open here"));
    }
    // Leaving the block destroys the port and its lock, so the device is free again.
    QCOMPARE(stateNow(), QStringLiteral("free"));

    // Another program's lock, as a terminal program leaves it.
    QProcess other;
    // sleep gives a live process, other than this test, whose PID the lock can name.
    other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(other.waitForStarted());
    // The guard removes the lock file on every exit, including a failed check, so the device is
    // not left looking held.
    const auto removeLock = qScopeGuard([&] { QFile::remove(lockPath); });
    QFile lock(lockPath);
    // NewOnly makes the open fail rather than overwrite an existing lock file.
    QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    // The PID is written as ten right-justified characters and a newline, the plain-text layout of
    // a serial lock file.
    lock.write(QByteArray::number(other.processId()).rightJustified(10, ' ') + '\n');
    lock.close();
    QCOMPARE(stateNow(), QStringLiteral("busy (process %1)").arg(other.processId()));
    other.kill();
    QVERIFY(other.waitForFinished());
    // Once that process has ended, the lock file still exists but no longer holds the device.
    QCOMPARE(stateNow(), QStringLiteral("free"));
}

int PortCommandsTest::runProgram(const QStringList &arguments, QString *out, QString *err)
{
    // The link is made once per test from KIVORA_PROGRAM, and -1 is returned when it cannot be
    // made.
    const QString program = m_dir->filePath(QStringLiteral("kivora"));
    if (!QFileInfo(program).isSymLink() &&
        !QFile::link(qEnvironmentVariable("KIVORA_PROGRAM"), program))
        return -1;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display at all: a window (or a QApplication) would not start here.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.insert(QString::fromLatin1(name), QString());
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // -1 also covers a program still running after 20 seconds or one that crashed, so neither is
    // read as an exit code.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (out)
        *out = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (err)
        *err = QString::fromLocal8Bit(process.readAllStandardError());
    // The checks below expect 0 for success, 1 for a refused link and 2 for a usage error.
    return process.exitCode();
}

void PortCommandsTest::programRunsCommandsWithoutADisplay()
{
    if (qEnvironmentVariableIsEmpty("KIVORA_PROGRAM"))
        QSKIP("KIVORA_PROGRAM is not set (the test runner sets it)");
    QString out, err;
    QCOMPARE(runProgram({QStringLiteral("--version")}, &out), 0);
    QCOMPARE(out, QStringLiteral("kivora " KIVORA_VERSION "\n"));
    QCOMPARE(runProgram({QStringLiteral("--help")}, &out), 0);
    QVERIFY(out.contains(QLatin1String("--link <N DEVICE>")));
    // The settings file is looked for beside the program's link in the scratch folder.
    QVERIFY2(out.contains(QStringLiteral("Settings file: ") + m_dir->filePath("kivora.ini")),
             qPrintable(out));

    // An unknown option and a --link without its device both end with exit code 2.
    QCOMPARE(runProgram({QStringLiteral("--bogus")}, &out, &err), 2);
    QVERIFY2(err.contains(QLatin1String("Unknown option 'bogus'")), qPrintable(err));
    QCOMPARE(runProgram({QStringLiteral("--link"), QStringLiteral("1")}, &out, &err), 2);

    const QString plain = m_dir->filePath(QStringLiteral("plain.txt"));
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // A refusal exits with 1, prints the reason on standard error, and leaves no link behind.
    QCOMPARE(runProgram({QStringLiteral("--link"), QStringLiteral("1"), plain}, &out, &err), 1);
    QVERIFY2(err.contains(QLatin1String("not a character device")), qPrintable(err));
    QVERIFY(!QFileInfo(portLink(1)).isSymLink());

    // A valid link exits with 0, and --list-ports then reports it present.
    QCOMPARE(runProgram({QStringLiteral("--link"), QStringLiteral("1"), m_first->devicePath()},
                        &out, &err),
             0);
    QCOMPARE(QFileInfo(portLink(1)).symLinkTarget(), m_first->devicePath());
    QCOMPARE(runProgram({QStringLiteral("--list-ports")}, &out, &err), 0);
    QVERIFY2(out.contains(QStringLiteral("com1 -> %1  present").arg(m_first->devicePath())),
             qPrintable(out));
}

// Runs under a QCoreApplication, as none of these tests opens a window.
QTEST_GUILESS_MAIN(PortCommandsTest)
#include "tst_portcommands.moc"
