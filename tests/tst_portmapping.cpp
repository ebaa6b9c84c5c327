#include "ControllerPeer.h"
#include "SimProcess.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramLocation.h"
#include "session/ScaleSession.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <unistd.h>

// Every terminal device this process opens, sampled from /proc/self/fd, and
// every device the port's link named while watching. The test's own ends of
// its pseudo-terminals are left out.
class DeviceWatch : public QObject {
public:
    DeviceWatch(const QString &linkPath, std::function<QSet<int>()> ownFds)
        : m_linkPath(linkPath), m_ownFds(std::move(ownFds))
    {
        // Terminals are judged each time against what the peer holds: a new
        // device can come back under a number and name that were open before.
        m_baseline = openFds();
        m_baseline.removeIf(
            [](const auto &fd) { return fd.value().startsWith(QLatin1String("/dev/pts/")); });
        connect(&m_timer, &QTimer::timeout, this, &DeviceWatch::sample);
        m_timer.start(10);
    }

    void sample()
    {
        const QString named = QFileInfo(m_linkPath).canonicalFilePath();
        if (!named.isEmpty())
            m_named.insert(named);
        const QSet<int> own = m_ownFds();
        m_open.clear();
        const auto fds = openFds();
        for (auto it = fds.begin(); it != fds.end(); ++it) {
            // A number open before the watch counts only when it was reused since.
            if (m_baseline.value(it.key()) == it.value() || own.contains(it.key()))
                continue;
            const QString &target = it.value();
            if (target.startsWith(QLatin1String("/dev/pts/")) ||
                target.startsWith(QLatin1String("/dev/tty"))) {
                m_open.insert(target);
                m_everOpen.insert(target);
            }
        }
    }
    // Devices opened that the link never named.
    QSet<QString> strays() const { return m_everOpen - m_named; }
    const QSet<QString> &everOpen() const { return m_everOpen; }
    const QSet<QString> &openNow() const { return m_open; }

private:
    static QHash<int, QString> openFds()
    {
        QHash<int, QString> fds;
        const QDir dir(QStringLiteral("/proc/self/fd"));
        for (const QString &entry :
             dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            fds.insert(entry.toInt(), QFileInfo(dir.filePath(entry)).symLinkTarget());
        return fds;
    }

    QString m_linkPath;
    std::function<QSet<int>()> m_ownFds;
    QHash<int, QString> m_baseline;
    QTimer m_timer;
    QSet<QString> m_named;
    QSet<QString> m_open;
    QSet<QString> m_everOpen;
};

// The real window against a port whose link is unplugged, left dangling,
// made anew or pointed elsewhere: it polls whatever the link names now, and
// never opens anything else (on a machine with /dev/ttyS0, not that either).
class PortMappingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void resumesAfterUnplugAndNeverStrays_data();
    void resumesAfterUnplugAndNeverStrays();
    void simulatorUnplugAndReplug();
    void movesToTheDeviceTheLinkNowNames();
    void deviceScanThreadGoesWithTheScan_data();
    void deviceScanThreadGoesWithTheScan();
    void devicesListedAgainOnlyWhenTheyMayHaveChanged();

private:
    QString link() const { return m_dir->filePath(QStringLiteral("ports/com1")); }
    QString status() const
    {
        return m_window->findChild<QLabel *>(QStringLiteral("lblStatus"))->text();
    }
    QString weight() const
    {
        return m_window->findChild<QLabel *>(QStringLiteral("lblTemp(1)"))->text();
    }
    bool polling() const { return status().startsWith(QLatin1String("STime:")); }
    void openWindow();
    static int commandsIn(const QString &logPath, const QString &command);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_window;
};

void PortMappingTest::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
    platform::setMessageBoxHook([](const platform::MessageRequest &request) {
        return request.icon == platform::MessageIcon::Question ? platform::MessageAnswer::Yes
                                                               : platform::MessageAnswer::Ok;
    });
}

void PortMappingTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("ports")));
    platform::ProgramLocation::set(m_dir->path(), QStringLiteral("kivora-test"));
}

void PortMappingTest::cleanup()
{
    m_window.reset();
    m_dir.reset();
}

void PortMappingTest::openWindow()
{
    m_window = std::make_unique<MainWindow>();
    m_window->show();
}

int PortMappingTest::commandsIn(const QString &logPath, const QString &command)
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    int count = 0;
    while (!log.atEnd()) {
        if (log.readLine().trimmed().endsWith(' ' + command.toLatin1()))
            ++count;
    }
    return count;
}

void PortMappingTest::resumesAfterUnplugAndNeverStrays_data()
{
    QTest::addColumn<bool>("leaveDangling");
    QTest::newRow("link removed, made anew") << false;
    QTest::newRow("link left dangling") << true;
}

void PortMappingTest::resumesAfterUnplugAndNeverStrays()
{
    QFETCH(bool, leaveDangling);
    ControllerPeer peer;
    peer.answerLikeAController("2.5");
    QVERIFY(peer.plugIn(link()));
    int keptNumber = -1;
    const auto releaseNumber = qScopeGuard([&] {
        if (keptNumber >= 0)
            ::close(keptNumber);
    });
    DeviceWatch watch(link(), [&] { return QSet<int>{peer.pty().deviceFd(), keptNumber}; });
    openWindow();
    QVERIFY(peer.waitFor(QStringLiteral("PV01?"), 1, 8000));
    QTRY_COMPARE(weight(), QStringLiteral("2.5"));
    const QString firstDevice = peer.pty().devicePath();

    if (leaveDangling) {
        // The cable is pulled; the link stays. The device's node goes with the
        // terminal's master, but a copy of its other side keeps the number from
        // going to a terminal another program opens meanwhile (another test's),
        // which the link would then name.
        keptNumber = ::dup(peer.pty().deviceFd());
        QVERIFY(keptNumber >= 0);
        peer.pty().close();
        QVERIFY(!QFileInfo::exists(firstDevice));
    } else {
        peer.unplug();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!polling(), 5000);
    // Several probes find nothing where the link points; the port stays closed.
    QSignalSpy statuses(&m_window->session(), &session::ScaleSession::statusChanged);
    const auto failedProbes = [&] {
        return std::count_if(statuses.begin(), statuses.end(), [](const QList<QVariant> &s) {
            return s.at(0).toString() == QLatin1String("Invalid Port Number!");
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(failedProbes() >= 2, 30000);
    watch.sample();
    QCOMPARE(watch.openNow(), QSet<QString>{});
    QCOMPARE(status(), QStringLiteral("Invalid Port Number!"));
    // Hovering says where it looked.
    const QString tip = m_window->findChild<QLabel *>(QStringLiteral("lblStatus"))->toolTip();
    QVERIFY2(tip.contains(link()), qPrintable(tip));
    QCOMPARE(tip.contains(firstDevice), leaveDangling);
    if (leaveDangling)
        QVERIFY(QFileInfo(link()).isSymLink());

    peer.answerLikeAController("4");
    QVERIFY(peer.plugIn(link()));
    peer.clear();
    QVERIFY(peer.waitFor(QStringLiteral("PV01?"), 1, 8000));
    QTRY_COMPARE(weight(), QStringLiteral("4"));
    QTRY_VERIFY(polling());

    watch.sample();
    QVERIFY2(watch.strays().isEmpty(), qPrintable(QStringList(watch.strays().values()).join(' ')));
    QVERIFY(watch.everOpen().contains(firstDevice));
    QCOMPARE(watch.openNow(), QSet<QString>{peer.pty().devicePath()});
}

void PortMappingTest::simulatorUnplugAndReplug()
{
    // The simulator pulls its cable 6 s in and comes back 3 s later, whether it
    // then leaves its link dangling or removes it.
    const QString log = m_dir->filePath(QStringLiteral("sim.log"));
    SimProcess sim;
    QVERIFY(sim.start(
        link(), {"--load", "3.5", "--unplug-after", "10", "--replug-after", "3", "--log", log}));
    DeviceWatch watch(link(), [] { return QSet<int>{}; });
    openWindow();
    // Read before the cable is pulled: the first probe comes at 2.5 s.
    QTRY_COMPARE_WITH_TIMEOUT(weight(), QStringLiteral("3.5"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!polling(), 15000); // unplugged
    const int pollsBefore = commandsIn(log, QStringLiteral("PV01?"));
    QVERIFY(pollsBefore > 0);
    QTRY_VERIFY_WITH_TIMEOUT(polling(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(commandsIn(log, QStringLiteral("PV01?")) > pollsBefore, 15000);

    watch.sample();
    QVERIFY2(watch.strays().isEmpty(), qPrintable(QStringList(watch.strays().values()).join(' ')));
    QCOMPARE(watch.openNow(), QSet<QString>{QFileInfo(link()).canonicalFilePath()});
}

void PortMappingTest::movesToTheDeviceTheLinkNowNames()
{
    const QString firstLog = m_dir->filePath(QStringLiteral("first.log"));
    const QString secondLog = m_dir->filePath(QStringLiteral("second.log"));
    SimProcess first;
    QVERIFY(first.start(link(), {"--load", "1.25", "--log", firstLog}));
    const QString firstDevice = QFileInfo(link()).canonicalFilePath();
    DeviceWatch watch(link(), [] { return QSet<int>{}; });
    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(weight(), QStringLiteral("1.25"), 6000);
    QTRY_VERIFY(polling());

    // A second controller takes over the link while the first still answers.
    SimProcess second;
    QVERIFY(second.start(link(), {"--load", "7.5", "--log", secondLog}));
    QTRY_VERIFY(QFileInfo(link()).canonicalFilePath() != firstDevice);
    const QString secondDevice = QFileInfo(link()).canonicalFilePath();
    QTRY_COMPARE_WITH_TIMEOUT(weight(), QStringLiteral("7.5"), 8000);
    QTRY_VERIFY(polling());
    QVERIFY(commandsIn(secondLog, QStringLiteral("AT")) > 0);

    // The first hears nothing more, and is no longer held.
    const int firstPolls = commandsIn(firstLog, QStringLiteral("PV01?"));
    const int secondPolls = commandsIn(secondLog, QStringLiteral("PV01?"));
    QTRY_VERIFY_WITH_TIMEOUT(commandsIn(secondLog, QStringLiteral("PV01?")) >= secondPolls + 2,
                             15000);
    QCOMPARE(commandsIn(firstLog, QStringLiteral("PV01?")), firstPolls);
    watch.sample();
    QCOMPARE(watch.openNow(), QSet<QString>{secondDevice});
    QVERIFY(watch.everOpen().contains(firstDevice));
    QVERIFY2(watch.strays().isEmpty(), qPrintable(QStringList(watch.strays().values()).join(' ')));
}

void PortMappingTest::deviceScanThreadGoesWithTheScan_data()
{
    QTest::addColumn<bool>("waitForTheAnswer");
    QTest::newRow("destroyed while scanning") << false;
    QTest::newRow("destroyed once answered") << true;
}

// The scan's thread must not outlive it, whether the scan is destroyed while
// the thread runs or just after it answered, with the thread's own clean-up
// still waiting in the event queue.
void PortMappingTest::deviceScanThreadGoesWithTheScan()
{
    QFETCH(bool, waitForTheAnswer);
    QPointer<QThread> thread;
    {
        platform::SerialDeviceScan scan;
        QSignalSpy answered(&scan, &platform::SerialDeviceScan::finished);
        scan.start();
        thread = scan.findChild<QThread *>();
        QVERIFY(thread);
        if (waitForTheAnswer)
            QVERIFY(answered.wait(10000));
    }
    QVERIFY(thread.isNull());
}

// Every failed probe asks for the list, every 2.5 s while a port stays
// unplugged; it is taken again only once the device folders changed.
void PortMappingTest::devicesListedAgainOnlyWhenTheyMayHaveChanged()
{
    QTemporaryDir devices;
    platform::SerialDeviceScan scan(nullptr, {{devices.path()}, platform::findSerialDevices});
    QSignalSpy answered(&scan, &platform::SerialDeviceScan::finished);
    const auto scanning = [&] { return scan.findChild<QThread *>() != nullptr; };
    scan.start();
    QVERIFY(scanning());
    QVERIFY(answered.wait(10000));
    QTRY_VERIFY(!scanning()); // the thread has gone

    scan.start(); // nothing came or went
    QVERIFY(!scanning());
    QVERIFY(QFile(devices.filePath(QStringLiteral("ttyUSB0"))).open(QIODevice::WriteOnly));
    scan.start();
    QVERIFY(scanning());
    QVERIFY(answered.wait(10000));
    QTRY_VERIFY(!scanning());
    QVERIFY(QFile::remove(devices.filePath(QStringLiteral("ttyUSB0"))));
    scan.start();
    QVERIFY(scanning());
    QVERIFY(answered.wait(10000));
    QCOMPARE(answered.size(), 3);
    QTRY_VERIFY(!scanning());

    // One that comes while a scan runs, after it looked, is listed by another
    // scan once that one has ended; the port dialog asks at every change.
    QVERIFY(QFile(devices.filePath(QStringLiteral("ttyACM0"))).open(QIODevice::WriteOnly));
    scan.start();
    QVERIFY(scanning());
    QVERIFY(QFile(devices.filePath(QStringLiteral("ttyACM1"))).open(QIODevice::WriteOnly));
    scan.start();
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 5, 20000);
    QTRY_VERIFY(!scanning());
    QCOMPARE(answered.size(), 5);
}

QTEST_MAIN(PortMappingTest)
#include "tst_portmapping.moc"
