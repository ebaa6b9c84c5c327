#include "ControllerPeer.h"
#include "link/DeviceLink.h"
#include "platform/ProgramLocation.h"
#include "platform/SerialControl.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

#include <termios.h>

using platform::SerialControl;
namespace Failure = platform::SerialFailure;

class SerialControlTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void settingsText_data();
    void settingsText();
    void opensWithTheLineSettings();
    void commandsArePacedInSequences();
    void linesArriveWhole();
    void absentDeviceIsInvalidPort();
    void secondOpenerFindsThePortInUse();
    void peerClosingIsALoss();
    void followsWhatTheMappingNames_data();
    void followsWhatTheMappingNames();
    void neverWritesIntoAnUnmappedDevice();
    void sendingOnAClosedPortFails();

private:
    bool openPort(SerialControl &port);

    QTemporaryDir m_dir;
    std::unique_ptr<ControllerPeer> m_peer;
};

void SerialControlTest::init()
{
    platform::ProgramLocation::set(m_dir.path(), QStringLiteral("kivora-test"));
    QDir(m_dir.path()).mkpath(QStringLiteral("ports"));
    m_peer = std::make_unique<ControllerPeer>();
    QVERIFY(m_peer->plugIn(m_dir.filePath(QStringLiteral("ports/com1"))));
}

bool SerialControlTest::openPort(SerialControl &port)
{
    return port.setCommPort(1) && port.setSettings(QStringLiteral("9600,N,8,1")) &&
           port.setPortOpen(true) && port.setDTREnable(false) && port.setRTSEnable(false);
}

void SerialControlTest::settingsText_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("usual") << "9600,N,8,1" << true;
    QTest::newRow("lower-case parity") << "9600,n,8,1" << true;
    QTest::newRow("even, 7 bits, 2 stop") << "19200,E,7,2" << true;
    QTest::newRow("odd, one and a half stop") << "1200,o,5,1.5" << true;
    QTest::newRow("unusual baud") << "250000,N,8,1" << true;
    QTest::newRow("letters for baud") << "abc,N,8,1" << false;
    QTest::newRow("zero baud") << "0,N,8,1" << false;
    QTest::newRow("negative baud") << "-9600,N,8,1" << false;
    QTest::newRow("nine bits") << "9600,N,9,1" << false;
    QTest::newRow("unknown parity") << "9600,X,8,1" << false;
    QTest::newRow("missing field") << "9600,N,8" << false;
    QTest::newRow("empty") << "" << false;
}

void SerialControlTest::settingsText()
{
    QFETCH(QString, settings);
    QFETCH(bool, accepted);
    SerialControl port;
    QCOMPARE(port.setSettings(settings), accepted);
    if (!accepted)
        QCOMPARE(port.lastFailure().number, Failure::InvalidSettings);
}

void SerialControlTest::opensWithTheLineSettings()
{
    SerialControl port;
    QVERIFY2(openPort(port), qPrintable(port.lastFailure().detail));
    QVERIFY(port.portOpen());

    termios tio{};
    QCOMPARE(::tcgetattr(m_peer->pty().deviceFd(), &tio), 0);
    QCOMPARE(::cfgetospeed(&tio), speed_t(B9600));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB), tcflag_t(0));

    // Settings changed while open reach the device at once.
    QVERIFY2(port.setSettings(QStringLiteral("19200,n,8,1")),
             qPrintable(port.lastFailure().detail));
    QCOMPARE(::tcgetattr(m_peer->pty().deviceFd(), &tio), 0);
    QCOMPARE(::cfgetospeed(&tio), speed_t(B19200));

    QVERIFY(port.setOutput("AT\r"));
    QVERIFY(m_peer->waitFor(QStringLiteral("AT")));
    QCOMPARE(m_peer->rawBytes(), QByteArray("AT\r"));
}

// Sequences go out whole and in the order asked for, each command 0.1 s after
// the one before, without holding up the event loop.
void SerialControlTest::commandsArePacedInSequences()
{
    SerialControl port;
    QVERIFY(openPort(port));
    devicelink::DeviceLink link(port);

    QList<int> done;
    QElapsedTimer clock;
    clock.start();
    link.sendSequence({QStringLiteral("SV01?"), QStringLiteral("SV02?")},
                      [&](bool sent) { done << (sent ? 1 : -1); });
    QVERIFY(clock.elapsed() < 50); // the caller is not held up
    link.sendCommand(QStringLiteral("TARE"), [&](bool sent) { done << (sent ? 2 : -2); });
    QVERIFY(link.busy());
    QVERIFY(m_peer->waitFor(QStringLiteral("TARE")));
    QCOMPARE(m_peer->rawBytes(), QByteArray("SV01?\rSV02?\rTARE\r"));
    QCOMPARE(done, (QList<int>{1, 2}));
    const auto &commands = m_peer->commands();
    for (int i = 1; i < commands.size(); ++i)
        QVERIFY2(commands[i].atMs - commands[i - 1].atMs >= 90,
                 qPrintable(QString::number(commands[i].atMs - commands[i - 1].atMs)));
    QTRY_VERIFY(!link.busy());

    // Commands dropped with the port never go out; an action waiting behind
    // them still runs.
    bool actionRan = false;
    link.sendSequence({QStringLiteral("SV03?"), QStringLiteral("SV04?")});
    link.whenSent([&] { actionRan = true; });
    link.dropCommands();
    QTRY_VERIFY(actionRan);
    QTest::qWait(250);
    QCOMPARE(m_peer->count(QStringLiteral("SV04?")), 0);
}

void SerialControlTest::linesArriveWhole()
{
    SerialControl port;
    QVERIFY(openPort(port));
    port.setRThreshold(1);
    port.setInputLen(1);
    devicelink::DeviceLink link(port);
    QSignalSpy lines(&link, &devicelink::DeviceLink::lineReceived);

    m_peer->send("PV0");
    QTest::qWait(50);
    m_peer->send("1=7\r");
    QTRY_COMPARE(lines.size(), 1);
    m_peer->send("OK\r\nPV01=1\r\r\n");
    QTRY_COMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0).at(0).toString(), QStringLiteral("PV01=7"));
    QCOMPARE(lines.at(1).at(0).toString(), QStringLiteral("OK"));
    QCOMPARE(lines.at(2).at(0).toString(), QStringLiteral("PV01=1"));
}

void SerialControlTest::absentDeviceIsInvalidPort()
{
    SerialControl port;
    QVERIFY(!port.setCommPort(0));
    QCOMPARE(port.lastFailure().number, Failure::InvalidPort);
    QVERIFY(!port.setCommPort(256));
    QCOMPARE(port.lastFailure().number, Failure::InvalidPort);

    // A link whose device has gone, and a number with no link: with a ports
    // folder there is no other place to look. The detail says where it looked.
    QVERIFY(QFile::link(QStringLiteral("/dev/kivora-no-such-device"),
                        m_dir.filePath(QStringLiteral("ports/com2"))));
    const QString linkLooks =
        QStringLiteral("Port 2: %1 -> /dev/kivora-no-such-device (does not exist)")
            .arg(m_dir.filePath(QStringLiteral("ports/com2")));
    const QString missingLooks = QStringLiteral("Port 1: %1 (does not exist)")
                                     .arg(m_dir.filePath(QStringLiteral("ports/com1")));
    m_peer->unplug();
    for (const auto &[number, looks] : {std::pair{2, linkLooks}, std::pair{1, missingLooks}}) {
        QVERIFY(port.setCommPort(number));
        QVERIFY(!port.setPortOpen(true));
        QCOMPARE(port.lastFailure().number, Failure::InvalidPort);
        const QStringList lines = port.lastFailure().detail.split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), looks);
        QVERIFY2(lines.last() == QLatin1String("No serial devices found.") ||
                     lines.contains(QLatin1String("Serial devices:")),
                 qPrintable(port.lastFailure().detail));
    }
}

void SerialControlTest::secondOpenerFindsThePortInUse()
{
    SerialControl first, second;
    QVERIFY(openPort(first));
    QVERIFY(!openPort(second));
    QCOMPARE(second.lastFailure().number, Failure::PortInUse);
    QVERIFY(!second.portOpen());
    first.setPortOpen(false);
    QVERIFY2(openPort(second), qPrintable(second.lastFailure().detail));
}

void SerialControlTest::peerClosingIsALoss()
{
    SerialControl port;
    QVERIFY(openPort(port));
    port.setRThreshold(1);
    QSignalSpy lost(&port, &SerialControl::portLost);
    m_peer->unplug();
    QTRY_COMPARE(lost.size(), 1);
    QCOMPARE(lost.at(0).at(0).toInt(), Failure::DeviceLost);
    QVERIFY(!port.portOpen());
    QTest::qWait(100);
    QCOMPARE(lost.size(), 1); // reported once, not in a loop

    // The device comes back under the same link: the port opens again.
    QVERIFY(m_peer->plugIn(m_dir.filePath(QStringLiteral("ports/com1"))));
    QVERIFY2(port.setPortOpen(true), qPrintable(port.lastFailure().detail));
}

void SerialControlTest::followsWhatTheMappingNames_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("reopens"); // on the second terminal
    QTest::newRow("unchanged") << "none" << false;
    QTest::newRow("pointed at another device") << "relink" << true;
    QTest::newRow("removed") << "remove" << false;
    QTest::newRow("left dangling") << "dangle" << false;
}

void SerialControlTest::followsWhatTheMappingNames()
{
    QFETCH(QString, change);
    QFETCH(bool, reopens);
    const QString link = m_dir.filePath(QStringLiteral("ports/com1"));
    ControllerPeer second;
    QVERIFY(second.pty().open());
    SerialControl port;
    QVERIFY(openPort(port));

    if (change == QLatin1String("relink"))
        QVERIFY(second.pty().linkAt(link));
    else if (change == QLatin1String("remove"))
        QVERIFY(QFile::remove(link));
    else if (change == QLatin1String("dangle"))
        QVERIFY(QFile::remove(link) && QFile::link(QStringLiteral("/dev/kivora-unplugged"), link));

    const bool unchanged = change == QLatin1String("none");
    QCOMPARE(port.closeIfRemapped(), !unchanged);
    QCOMPARE(port.portOpen(), unchanged);
    QVERIFY(!port.closeIfRemapped()); // once let go, nothing more to do
    if (unchanged) {
        QVERIFY(port.setOutput("AT\r"));
        QVERIFY(m_peer->waitFor(QStringLiteral("AT")));
        return;
    }
    QCOMPARE(port.setPortOpen(true), reopens);
    if (!reopens) {
        QCOMPARE(port.lastFailure().number, Failure::InvalidPort);
        return;
    }
    QVERIFY(port.setOutput("AT\r"));
    QVERIFY(second.waitFor(QStringLiteral("AT")));
    QTest::qWait(50);
    QVERIFY(m_peer->rawBytes().isEmpty());
}

void SerialControlTest::neverWritesIntoAnUnmappedDevice()
{
    SerialControl port;
    QVERIFY(openPort(port));
    ControllerPeer second;
    QVERIFY(second.plugIn(m_dir.filePath(QStringLiteral("ports/com1"))));

    // The caller has not looked at the mapping: the write refuses and lets go.
    QVERIFY(!port.setOutput("AT\r"));
    QCOMPARE(port.lastFailure().number, Failure::DeviceLost);
    QCOMPARE(port.lastFailure().detail,
             QStringLiteral("Port 1: %1 -> %2\nIt no longer leads to %3, which was let go.")
                 .arg(m_dir.filePath(QStringLiteral("ports/com1")), second.pty().devicePath(),
                      m_peer->pty().devicePath()));
    QVERIFY(!port.portOpen());
    QTest::qWait(100);
    QVERIFY2(m_peer->rawBytes().isEmpty(), m_peer->rawBytes().constData());
}

void SerialControlTest::sendingOnAClosedPortFails()
{
    SerialControl port;
    devicelink::DeviceLink link(port);
    std::optional<bool> result;
    link.sendCommand(QStringLiteral("TARE"), [&](bool sent) { result = sent; });
    QCOMPARE(result, std::optional<bool>(false)); // at once, with no pause after it
    QCOMPARE(port.lastFailure().number, Failure::PortNotOpen);
    QVERIFY(!link.busy());
}

QTEST_GUILESS_MAIN(SerialControlTest)
#include "tst_serialcontrol.moc"
