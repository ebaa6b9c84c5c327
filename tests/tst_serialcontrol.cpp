#include "ControllerPeer.h"
#include "link/DeviceLink.h"
#include "platform/ProgramLocation.h"
#include "platform/SerialControl.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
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
    void everySequenceEndsOnce();
    void lossDuringAWriteIsSafe();
    void linesArriveWhole();
    void aFullDeviceGetsEverythingInOrder();
    void absentDeviceIsInvalidPort();
    void secondOpenerFindsThePortInUse();
    void peerClosingIsALoss();
    void followsWhatTheMappingNames_data();
    void followsWhatTheMappingNames();
    void neverWritesIntoAnUnmappedDevice();
    void sendingOnAClosedPortFails();
    void closingLeavesDtrAlone();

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
    return port.open(1, *platform::LineSettings::forBaud(QStringLiteral("9600")));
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
    QCOMPARE(platform::LineSettings::fromText(settings).has_value(), accepted);
}

void SerialControlTest::opensWithTheLineSettings()
{
    SerialControl port;
    QVERIFY2(openPort(port), qPrintable(port.lastFailure().detail));
    QVERIFY(port.isOpen());

    termios tio{};
    QCOMPARE(::tcgetattr(m_peer->pty().deviceFd(), &tio), 0);
    QCOMPARE(::cfgetospeed(&tio), speed_t(B9600));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB), tcflag_t(0));

    // Settings changed while open reach the device at once.
    QVERIFY2(port.applySettings(*platform::LineSettings::fromText(QStringLiteral("19200,n,8,1"))),
             qPrintable(port.lastFailure().detail));
    QCOMPARE(::tcgetattr(m_peer->pty().deviceFd(), &tio), 0);
    QCOMPARE(::cfgetospeed(&tio), speed_t(B19200));

    QVERIFY(port.write("AT\r"));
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

    // When each sequence was done, on the sender's clock: a command leaves
    // only once the pause after the one before has passed, however late the
    // event loop gets round to it, so the gaps have a floor a loaded machine
    // cannot lower.
    QList<std::pair<int, qint64>> done;
    QElapsedTimer clock;
    clock.start();
    const auto note = [&](int n) {
        return [&, n](const devicelink::SendResult &result) {
            done << std::pair{result.sent ? n : -n, clock.elapsed()};
        };
    };
    link.sendSequence(QStringList{QStringLiteral("SV01?"), QStringLiteral("SV02?")}, note(1));
    // The caller is not held up: SV02? waits out its pause on the event loop.
    QVERIFY(done.isEmpty());
    link.sendCommand(QStringLiteral("TARE"), note(2));
    link.sendCommand(QStringLiteral("PV01?"), note(3));
    QVERIFY(link.busy());
    QVERIFY(m_peer->waitFor(QStringLiteral("PV01?")));
    QCOMPARE(m_peer->rawBytes(), QByteArray("SV01?\rSV02?\rTARE\rPV01?\r"));
    QTRY_COMPARE(done.size(), 3);
    QCOMPARE(done[0].first, 1);
    QCOMPARE(done[1].first, 2);
    QCOMPARE(done[2].first, 3);
    QVERIFY2(done[1].second - done[0].second >= devicelink::DeviceLink::PauseMs - 1,
             qPrintable(QString::number(done[1].second - done[0].second)));
    QVERIFY2(done[2].second - done[1].second >= devicelink::DeviceLink::PauseMs - 1,
             qPrintable(QString::number(done[2].second - done[1].second)));
    QTRY_VERIFY(!link.busy());
}

// Whatever happens to the port, each sequence hears how it ended exactly
// once: sent, or not with the port's reason. Actions waiting behind dropped
// commands still run, and nothing dropped goes out later.
void SerialControlTest::everySequenceEndsOnce()
{
    SerialControl port;
    QVERIFY(openPort(port));
    devicelink::DeviceLink link(port);

    QMap<int, QList<devicelink::SendResult>> ended;
    const auto note = [&](int n) {
        return [&, n](const devicelink::SendResult &result) { ended[n] << result; };
    };
    link.sendCommand(QStringLiteral("TARE"), note(1)); // leaves at once
    link.sendSequence(QStringList{QStringLiteral("SV03?"), QStringLiteral("SV04?")}, note(2));
    bool actionRan = false;
    link.whenSent([&] { actionRan = true; });
    link.sendCommand(QStringLiteral("PV01?"), note(3));
    link.dropCommands({Failure::PortNotOpen, QStringLiteral("closed for the test")});

    QCOMPARE(ended.value(1).size(), 1);
    QVERIFY(ended.value(1).first().sent);
    for (int n : {2, 3}) {
        QCOMPARE(ended.value(n).size(), 1);
        QVERIFY(!ended.value(n).first().sent);
        QCOMPARE(ended.value(n).first().failure.number, Failure::PortNotOpen);
    }
    QTRY_VERIFY(actionRan);
    QTRY_VERIFY(!link.busy());
    QCOMPARE(m_peer->rawBytes(), QByteArray("TARE\r"));
}

// The device goes away while commands wait: the write that meets the loss
// fails inside the port's own calls, and everything still queued ends with a
// reason. Under the sanitizers this shows any use of a freed queue entry.
void SerialControlTest::lossDuringAWriteIsSafe()
{
    SerialControl port;
    QVERIFY(openPort(port));
    devicelink::DeviceLink link(port);
    // As the connection cycle does: a loss ends what waits.
    connect(&port, &SerialControl::lost, &link,
            [&](const platform::PortFailure &failure) { link.dropCommands(failure); });
    QSignalSpy lost(&port, &SerialControl::lost);

    QMap<int, int> endings;
    QMap<int, bool> sent;
    const auto note = [&](int n) {
        return [&, n](const devicelink::SendResult &result) {
            ++endings[n];
            sent[n] = result.sent;
            // A completion that queues more, as a caller may.
            if (n == 2)
                link.sendCommand(QStringLiteral("SV06?"),
                                 [&](const devicelink::SendResult &) { ++endings[6]; });
        };
    };
    link.sendCommand(QStringLiteral("TARE"), note(1));
    link.sendSequence(QStringList{QStringLiteral("SV01?"), QStringLiteral("SV02?")}, note(2));
    link.sendSequence(QStringList{QStringLiteral("SV03?"), QStringLiteral("SV04?")}, note(3));
    // Gone before the loop has seen it: the next write meets it.
    m_peer->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(endings.size() == 4, 10000);
    QCOMPARE(endings, (QMap<int, int>{{1, 1}, {2, 1}, {3, 1}, {6, 1}}));
    QVERIFY(sent[1]);
    QVERIFY(!sent[2]);
    QVERIFY(!sent[3]);
    QVERIFY(!port.isOpen());
    QTRY_VERIFY(!link.busy());
    QVERIFY(lost.size() <= 1);
}

void SerialControlTest::linesArriveWhole()
{
    SerialControl port;
    QVERIFY(openPort(port));
    QSignalSpy lines(&port, &SerialControl::lineReceived);

    m_peer->send("PV0");
    QTRY_COMPARE(port.rxLine().pending().size(), 3); // the start, on its own
    m_peer->send("1=7\r");
    QTRY_COMPARE(lines.size(), 1);
    m_peer->send("OK\r\nPV01=1\r\r\n");
    QTRY_COMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0).at(0).toString(), QStringLiteral("PV01=7"));
    QCOMPARE(lines.at(1).at(0).toString(), QStringLiteral("OK"));
    QCOMPARE(lines.at(2).at(0).toString(), QStringLiteral("PV01=1"));
}

// Commands go straight to the device while it takes them; once it takes no
// more for now, the rest waits in the port and goes out in order, before
// anything written after it.
void SerialControlTest::aFullDeviceGetsEverythingInOrder()
{
    SerialControl port;
    QVERIFY(openPort(port));
    // About 200 KB at once, more than a terminal holds while its reader
    // waits; then more, each while the terminal takes some of what waits.
    QByteArray sent;
    for (int i = 0; i < 22000; ++i) {
        const QByteArray command = "SV03=" + QByteArray::number(i) + '\r';
        QVERIFY2(port.write(command), qPrintable(port.lastFailure().detail));
        sent += command;
        if (i >= 20000)
            QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->rawBytes().size(), sent.size(), 30000);
    QCOMPARE(m_peer->rawBytes(), sent);
}

void SerialControlTest::absentDeviceIsInvalidPort()
{
    SerialControl port;
    const auto settings = *platform::LineSettings::forBaud(QStringLiteral("9600"));
    QVERIFY(!port.open(0, settings));
    QCOMPARE(port.lastFailure().number, Failure::InvalidPort);
    QVERIFY(!port.open(256, settings));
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
        QVERIFY(!port.open(number, settings));
        QCOMPARE(port.lastFailure().number, Failure::InvalidPort);
        QCOMPARE(port.lastFailure().detail, looks);
    }
}

void SerialControlTest::secondOpenerFindsThePortInUse()
{
    SerialControl first, second;
    QVERIFY(openPort(first));
    QVERIFY(!openPort(second));
    QCOMPARE(second.lastFailure().number, Failure::PortInUse);
    QVERIFY(!second.isOpen());
    first.close();
    QVERIFY2(openPort(second), qPrintable(second.lastFailure().detail));
}

void SerialControlTest::peerClosingIsALoss()
{
    SerialControl port;
    QVERIFY(openPort(port));
    int losses = 0;
    connect(&port, &SerialControl::lost, this, [&](const platform::PortFailure &failure) {
        ++losses;
        QCOMPARE(failure.number, Failure::DeviceLost);
    });
    m_peer->unplug();
    QTRY_COMPARE(losses, 1);
    QVERIFY(!port.isOpen());
    // Reported once, not in a loop: a marker queued behind any further
    // report comes back first.
    bool markerSeen = false;
    QMetaObject::invokeMethod(
        this, [&] { markerSeen = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(markerSeen);
    QCOMPARE(losses, 1);

    // The device comes back under the same link: the port opens again.
    QVERIFY(m_peer->plugIn(m_dir.filePath(QStringLiteral("ports/com1"))));
    QVERIFY2(openPort(port), qPrintable(port.lastFailure().detail));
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
    QCOMPARE(port.isOpen(), unchanged);
    QVERIFY(!port.closeIfRemapped()); // once let go, nothing more to do
    if (unchanged) {
        QVERIFY(port.write("AT\r"));
        QVERIFY(m_peer->waitFor(QStringLiteral("AT")));
        return;
    }
    QCOMPARE(openPort(port), reopens);
    if (!reopens) {
        QCOMPARE(port.lastFailure().number, Failure::InvalidPort);
        return;
    }
    QVERIFY(port.write("AT\r"));
    QVERIFY(second.waitFor(QStringLiteral("AT")));
    QVERIFY(m_peer->rawBytes().isEmpty());
}

void SerialControlTest::neverWritesIntoAnUnmappedDevice()
{
    SerialControl port;
    QVERIFY(openPort(port));
    ControllerPeer second;
    QVERIFY(second.plugIn(m_dir.filePath(QStringLiteral("ports/com1"))));
    QSignalSpy lost(&port, &SerialControl::lost);

    // The caller has not looked at the mapping: the write refuses and lets go.
    QVERIFY(!port.write("AT\r"));
    // The loss is told once, from the event loop, as every loss: the caller
    // handles it there alone.
    QVERIFY(lost.isEmpty());
    QTRY_COMPARE(lost.size(), 1);
    QCOMPARE(lost.at(0).at(0).value<platform::PortFailure>().detail, port.lastFailure().detail);
    QCOMPARE(port.lastFailure().number, Failure::DeviceLost);
    QCOMPARE(port.lastFailure().detail,
             QStringLiteral("Port 1: %1 -> %2\nIt no longer leads to %3, which was let go.")
                 .arg(m_dir.filePath(QStringLiteral("ports/com1")), second.pty().devicePath(),
                      m_peer->pty().devicePath()));
    QVERIFY(!port.isOpen());
    QVERIFY(second.pty().write("OK\r")); // the new device is live and heard nothing
    QVERIFY2(m_peer->rawBytes().isEmpty(), m_peer->rawBytes().constData());
}

void SerialControlTest::sendingOnAClosedPortFails()
{
    SerialControl port;
    devicelink::DeviceLink link(port);
    std::optional<devicelink::SendResult> result;
    link.sendCommand(QStringLiteral("TARE"),
                     [&](const devicelink::SendResult &ended) { result = ended; });
    QVERIFY(result.has_value()); // at once, with no pause after it
    QVERIFY(!result->sent);
    QCOMPARE(result->failure.number, Failure::PortNotOpen);
    QVERIFY(!link.busy());
}

// Closing the port must not drop DTR (HUPCL): a board that resets on that
// line would reset at the next open.
void SerialControlTest::closingLeavesDtrAlone()
{
    termios tio{};
    QCOMPARE(::tcgetattr(m_peer->pty().deviceFd(), &tio), 0);
    tio.c_cflag |= HUPCL; // as a serial port comes up
    QCOMPARE(::tcsetattr(m_peer->pty().deviceFd(), TCSANOW, &tio), 0);

    SerialControl port;
    QVERIFY(openPort(port));
    QCOMPARE(::tcgetattr(m_peer->pty().deviceFd(), &tio), 0);
    QCOMPARE(tio.c_cflag & HUPCL, tcflag_t(0));
    port.close();
    QCOMPARE(::tcgetattr(m_peer->pty().deviceFd(), &tio), 0);
    QCOMPARE(tio.c_cflag & HUPCL, tcflag_t(0));
}

QTEST_GUILESS_MAIN(SerialControlTest)
#include "tst_serialcontrol.moc"
