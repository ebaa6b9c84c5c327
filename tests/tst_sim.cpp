#include "PseudoTerminal.h"
#include "SimProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

// The virtual controller, spoken to over its pseudo-terminal.
class SimTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void answersTheProtocol();
    void overloadIsOverRange();
    void silentNeverAnswers();
    void noStatusAnswersAsBefore();
    void answersAfterProbes();
    void unplugsAndComesBack();
    void linkGoesOnlyWithTheSimulator();
    void crOnlyInSmallPieces();
    void playsALoadProfile();
    void refusesBadInput_data();
    void refusesBadInput();
    void newTerminalAvoidsALockedNumber();

private:
    bool openLine(QSerialPort &line);
    // Sends a command and collects what comes back within the time: a reply
    // ends the wait, which is long for one that should come (a loaded machine
    // may keep the simulator waiting) and short for one that should not.
    QByteArray ask(QSerialPort &line, const QByteArray &command, int waitMs = ReplyWaitMs);
    static constexpr int ReplyWaitMs = 5000;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_link;
};

void SimTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_link = m_dir->filePath(QStringLiteral("com1"));
}

bool SimTest::openLine(QSerialPort &line)
{
    line.setPortName(QFileInfo(m_link).canonicalFilePath());
    return line.open(QIODevice::ReadWrite);
}

QByteArray SimTest::ask(QSerialPort &line, const QByteArray &command, int waitMs)
{
    line.readAll();
    line.write(command + '\r');
    line.waitForBytesWritten(1000);
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < waitMs) {
        if (line.waitForReadyRead(20))
            reply += line.readAll();
        if (reply.endsWith('\n'))
            break;
    }
    return reply;
}

void SimTest::answersTheProtocol()
{
    SimProcess sim;
    const QString log = m_dir->filePath(QStringLiteral("commands.log"));
    QVERIFY(sim.start(m_link, {"--load", "2", "--log", log}));
    QSerialPort line;
    QVERIFY(openLine(line));

    const struct {
        const char *command;
        const char *reply;
    } table[] = {
        {"AT", "OK\r\n"},
        {"PV01?", "PV01=2.000\r\n"},
        {"SV01?", "SV01=10\r\n"},
        {"SV02?", "SV02=1\r\n"},
        {"SV02=1,5", "SV02=1.5\r\n"},
        {"PV01?", "PV01=3.000\r\n"}, // scaled by the calibration factor
        {"SV06=abc", "SV06=0\r\n"},  // refused: the value held
        {"SV06?", "SV06=0\r\n"},
        {"SV07?", "SV07=0.001\r\n"},
        {"SV08?", "SV08=1\r\n"},
        {"SV09?", ""},
        {"HELLO", ""},
        {"TARE", ""}, // taken once the scale is stable
    };
    for (const auto &row : table)
        QCOMPARE(ask(line, row.command, row.reply[0] ? ReplyWaitMs : 200), QByteArray(row.reply));
    int asked = int(std::size(table));
    QElapsedTimer taring;
    taring.start();
    QByteArray weight;
    while (weight != "PV01=0.000\r\n" && taring.elapsed() < 15000) {
        weight = ask(line, "PV01?");
        ++asked;
    }
    QCOMPARE(weight, QByteArray("PV01=0.000\r\n"));
    QCOMPARE(ask(line, "ST01?"), QByteArray("ST01=SZ-\r\n"));
    ++asked;

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), asked + 1);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d{6} AT$"))
                .match(QString::fromLatin1(lines[0]))
                .hasMatch());

    sim.stop();
    QVERIFY(!QFileInfo(m_link).isSymLink()); // the link goes with it
}

// Twice the simulated cell's rated load saturates its converter: no weight, as with
// the firmware.
void SimTest::overloadIsOverRange()
{
    SimProcess sim;
    QVERIFY(sim.start(m_link, {"--load", "25"}));
    QSerialPort line;
    QVERIFY(openLine(line));
    QCOMPARE(ask(line, "PV01?"), QByteArray("ERR: over range\r\n"));
    QCOMPARE(ask(line, "AT"), QByteArray("OK\r\n"));
}

void SimTest::silentNeverAnswers()
{
    SimProcess sim;
    QVERIFY(sim.start(m_link, {"--silent"}));
    QSerialPort line;
    QVERIFY(openLine(line));
    QCOMPARE(ask(line, "AT", 400), QByteArray());
}

// An older controller: the weighing status and its set values get no reply,
// and what follows is answered as ever (no late status line in front of it).
void SimTest::noStatusAnswersAsBefore()
{
    SimProcess sim;
    QVERIFY(sim.start(m_link, {"--no-status", "--load", "2"}));
    QSerialPort line;
    QVERIFY(openLine(line));
    for (const char *command : {"ST01?", "SV07?", "SV08?"}) {
        QCOMPARE(ask(line, command, 400), QByteArray());
        QCOMPARE(ask(line, "AT"), QByteArray("OK\r\n"));
    }
    QCOMPARE(ask(line, "PV01?"), QByteArray("PV01=2.000\r\n"));
    QCOMPARE(ask(line, "SV01?"), QByteArray("SV01=10\r\n"));
}

void SimTest::answersAfterProbes()
{
    SimProcess sim;
    QVERIFY(sim.start(m_link, {"--answer-after", "2"}));
    QSerialPort line;
    QVERIFY(openLine(line));
    QCOMPARE(ask(line, "AT", 200), QByteArray());
    QCOMPARE(ask(line, "PV01?", 200), QByteArray());
    QCOMPARE(ask(line, "AT", 200), QByteArray());
    QCOMPARE(ask(line, "AT"), QByteArray("OK\r\n"));
}

void SimTest::unplugsAndComesBack()
{
    SimProcess sim;
    QVERIFY(sim.start(m_link, {"--unplug-after", "0.5", "--replug-after", "0.7"}));
    QSerialPort line;
    QVERIFY(openLine(line));
    QCOMPARE(ask(line, "AT"), QByteArray("OK\r\n"));
    const QString device = QFileInfo(m_link).symLinkTarget();
    QTRY_VERIFY_WITH_TIMEOUT(line.error() != QSerialPort::NoError || !line.isOpen(), 10000);
    line.close();
    // As with a pulled cable, the link stays behind, pointing where the device was.
    QVERIFY(QFileInfo(m_link).isSymLink());
    QCOMPARE(QFileInfo(m_link).symLinkTarget(), device);
    // Plugged back in: the link leads to a working device again.
    QSerialPort again;
    QElapsedTimer clock;
    clock.start();
    QByteArray reply;
    while (reply.isEmpty() && clock.elapsed() < 10000) {
        if (openLine(again))
            reply = ask(again, "AT", 1000);
        again.close();
        QTest::qWait(50);
    }
    QCOMPARE(reply, QByteArray("OK\r\n"));
}

void SimTest::linkGoesOnlyWithTheSimulator()
{
    SimProcess sim;
    QVERIFY(sim.start(m_link, {"--unplug-after", "0.2"}));
    QSerialPort line;
    QVERIFY(openLine(line));
    QTRY_VERIFY_WITH_TIMEOUT(line.error() != QSerialPort::NoError || !line.isOpen(), 10000);
    QVERIFY(QFileInfo(m_link).isSymLink());
    sim.stop();
    QVERIFY(!QFileInfo(m_link).isSymLink());
}

void SimTest::crOnlyInSmallPieces()
{
    SimProcess sim;
    QVERIFY(sim.start(m_link, {"--cr-only", "--chunk", "2", "--chunk-gap", "150", "--load", "1"}));
    QSerialPort line;
    QVERIFY(openLine(line));
    line.write("PV01?\r");
    QList<QByteArray> pieces;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000 && pieces.join().size() < 11) {
        if (line.waitForReadyRead(50))
            pieces << line.readAll();
    }
    QCOMPARE(pieces.join(), QByteArray("PV01=1.000\r"));
    QVERIFY(pieces.size() >= 3); // arrived in pieces, not at once
}

// A load put on with noise, and a knock: the weight settles, the output
// switches once, and the knock moves nothing.
void SimTest::playsALoadProfile()
{
    const QString profile =
        writeLoadProfile(m_dir->path(), "# empty, then 2 kg put on\n0 0\n2.5 0 0.0002\n"
                                        "3 2 0.0002 # settling\n5 spike 9\n");
    QVERIFY(!profile.isEmpty());
    const QString log = m_dir->filePath(QStringLiteral("commands.log"));
    SimProcess sim;
    QVERIFY(sim.start(m_link, {"--load-profile", profile, "--log", log, "--seed", "3"}));
    QSerialPort line;
    QVERIFY(openLine(line));
    QCOMPARE(ask(line, "SV03=1"), QByteArray("SV03=1\r\n"));
    QCOMPARE(ask(line, "PV01?"), QByteArray("PV01=0.000\r\n"));
    QElapsedTimer clock;
    clock.start();
    // The empty scale, its noise begun, is stable too: waited for is the 2 kg
    // settled (a slow machine may ask first while the scale is still empty).
    QByteArray weight;
    QByteArray status;
    while ((weight != "PV01=2.000\r\n" || status != "ST01=S--\r\n") && clock.elapsed() < 15000) {
        weight = ask(line, "PV01?");
        status = ask(line, "ST01?");
    }
    QCOMPARE(status, QByteArray("ST01=S--\r\n"));
    QCOMPARE(ask(line, "PV01?"), QByteArray("PV01=2.000\r\n"));
    // Past the knock: the clock started after the simulator, so 5.5 s on it
    // are more than 5.5 s of the profile.
    while (clock.elapsed() < 5500)
        QCOMPARE(ask(line, "PV01?"), QByteArray("PV01=2.000\r\n"));
    sim.stop();
    QFile written(log);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray logged = written.readAll();
    QCOMPARE(logged.count("# out 1 on"), 1);
    QCOMPARE(logged.count("# out 1 off"), 0);
}

void SimTest::refusesBadInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "bogus";
    QTest::newRow("not a number") << QStringList{"--delay", "soon"} << 2 << "--delay";
    QTest::newRow("replug alone") << QStringList{"--replug-after", "1"} << 2 << "--unplug-after";
    QTest::newRow("load and profile")
        << QStringList{"--load", "1", "--load-profile", "/dev/null"} << 2 << "--load-profile";
    QTest::newRow("no profile file")
        << QStringList{"--load-profile", "/nonexistent-folder/p"} << 1 << "/nonexistent-folder/p";
    QTest::newRow("profile that is not one")
        << QStringList{"--load-profile", QStringLiteral("/proc/version")} << 1 << "line 1";
    QTest::newRow("unwritable link")
        << QStringList{"--link", "/nonexistent-folder/com1"} << 1 << "/nonexistent-folder/com1";
}

void SimTest::refusesBadInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QProcess process;
    process.start(SimProcess::program(), arguments);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), exitCode);
    QVERIFY2(process.readAllStandardError().contains(message.toUtf8()), qPrintable(message));
}

QTEST_GUILESS_MAIN(SimTest)
// A program that closes a serial port frees the device before its lock file goes;
// a terminal opened meanwhile must not get that number, or nobody can open it.
void SimTest::newTerminalAvoidsALockedNumber()
{
    PseudoTerminal first;
    QVERIFY2(first.open(), qPrintable(first.errorString()));
    const QString taken = first.devicePath();
    // Held as another program holds it: this process is running, so the lock
    // is not stale.
    QLockFile lock(QStringLiteral("/var/lock/LCK..") +
                   taken.mid(5).replace(QLatin1Char('/'), QLatin1Char('_')));
    if (!lock.tryLock(0))
        QSKIP("/var/lock cannot be written here");
    {
        QSerialPort port(taken);
        QVERIFY(!port.open(QIODevice::ReadWrite)); // the lock is the one Qt's ports use
        QCOMPARE(port.error(), QSerialPort::PermissionError);
    }
    first.close(); // the number is free, its lock still held

    PseudoTerminal second;
    QVERIFY2(second.open(), qPrintable(second.errorString()));
    QVERIFY(second.devicePath() != taken);
    QSerialPort port(second.devicePath());
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
}

#include "tst_sim.moc"
