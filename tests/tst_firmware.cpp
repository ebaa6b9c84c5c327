// The real firmware in the emulator runner: first on its own over the serial line,
// then against the real Kivora window.
#include "EmulatorProcess.h"
#include "SerialLine.h"
#include "SimProcess.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramLocation.h"
#include "support/SettingsRecord.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

using platform::MessageAnswer;
using platform::MessageRequest;

class FirmwareTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void repliesBeginWithinTwoMilliseconds_data();
    void repliesBeginWithinTwoMilliseconds();
    void answersWithoutASensor();
    void railsAreNoWeight();
    void restartsTheHx711WhenReset();
    void stuckConverterSwitchesOutputsOff();
    void watchdogEndsAHang();
    void busyLineKeepsTheWatchdogFed();
    void weighsInDivisionsAndRefusesATareInMotion();
    void taresSpreadOverTheEeprom();
    void refusesBadArguments_data();
    void refusesBadArguments();
    void windowWeighsTaresAndSetsUp();

private:
    QString linkPath() const { return m_dir->filePath(QStringLiteral("ports/com1")); }
    template <class T> T *child(const QString &name)
    {
        T *found = m_window->findChild<T *>(name);
        if (!found)
            qFatal("no element %s", qPrintable(name));
        return found;
    }
    QLabel *label(const QString &name) { return child<QLabel>(name); }
    QLineEdit *box(const QString &name) { return child<QLineEdit>(name); }
    QPushButton *button(const QString &name) { return child<QPushButton>(name); }
    QString weight() { return label(QStringLiteral("lblTemp(1)"))->text(); }
    QColor weightColor()
    {
        return label(QStringLiteral("lblTemp(1)"))->palette().color(QPalette::WindowText);
    }
    void readSetValues();
    // Starts the runner with 2.5 kg at 80 readings a second and Out1 set at 2 kg (SV03),
    // and talks to it on m_line; true once Out1 is on.
    bool startWithOut1On();
    // An EEPROM image with these copies of the settings at 0, 64, ..., each newer than
    // the one before; its path, or an empty one.
    QString eepromWith(std::initializer_list<controller::Settings> copies);

    SerialLine m_line;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<EmulatorProcess> m_emulator;
    std::unique_ptr<MainWindow> m_window;
    QList<MessageRequest> m_messages;
};

void FirmwareTest::initTestCase()
{
    if (!QFileInfo(EmulatorProcess::program()).isExecutable())
        QSKIP("kivora-avr-emu was not built (it needs simavr: libsimavr-dev, libelf-dev)");
    if (!QFileInfo(EmulatorProcess::firmware()).isFile())
        QSKIP("the firmware was not built (it needs avr-g++: gcc-avr, avr-libc)");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication::setQuitOnLastWindowClosed(false);
    platform::setMessageBoxHook([this](const MessageRequest &request) {
        m_messages << request;
        return request.icon == platform::MessageIcon::Question ? MessageAnswer::Yes
                                                               : MessageAnswer::Ok;
    });
}

void FirmwareTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("ports")));
    platform::ProgramLocation::set(m_dir->path(), QStringLiteral("kivora-test"));
    m_emulator = std::make_unique<EmulatorProcess>();
    m_messages.clear();
}

void FirmwareTest::cleanup()
{
    m_line.close();
    m_window.reset();
    m_emulator.reset();
    m_dir.reset();
}

void FirmwareTest::repliesBeginWithinTwoMilliseconds_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("weightReply");
    QTest::newRow("HX711 at 80 samples/s")
        << QStringList{"--rate", "80", "--load", "2.5"} << "reply \"PV01=2.500\"";
    QTest::newRow("no sensor") << QStringList{"--no-sensor"} << "";
}

// Measured by the runner in emulated time, so the figures do not depend on the host.
void FirmwareTest::repliesBeginWithinTwoMilliseconds()
{
    QFETCH(QStringList, options);
    QFETCH(QString, weightReply);
    QProcess probe;
    probe.start(EmulatorProcess::program(),
                QStringList{"--firmware", EmulatorProcess::firmware(), "--measure-latency"} +
                    options);
    QVERIFY(probe.waitForFinished(180000));
    const QString report = QString::fromLatin1(probe.readAllStandardOutput());
    const QString errors = QString::fromLatin1(probe.readAllStandardError());
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
             qPrintable(report + errors));
    // No receive overrun, no misuse of the HX711 or the EEPROM.
    QVERIFY2(!errors.contains(QStringLiteral("kivora-avr-emu:")), qPrintable(errors));
    for (const char *command : {"AT ", "PV01? ", "SV02=2.5 "})
        QVERIFY2(report.contains(QLatin1String("  ") + QLatin1String(command)), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("reply \"OK\"")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("reply \"SV02=2.5\"")), qPrintable(report));
    if (!weightReply.isEmpty())
        QVERIFY2(report.contains(weightReply), qPrintable(report));
}

// A missing HX711 never hangs the controller, and with nothing driving DOUT its
// pull-up keeps it from floating into made-up weights.
void FirmwareTest::answersWithoutASensor()
{
    QVERIFY(m_emulator->start(linkPath(), {"--no-sensor"}));
    QVERIFY2(m_line.open(linkPath()), qPrintable(m_line.errorString()));
    QCOMPARE(m_line.askUntil("AT", "OK\r\n"), QByteArray("OK\r\n")); // the firmware has started
    QCOMPARE(m_line.ask("SV01?"), QByteArray("SV01=10\r\n"));
    QCOMPARE(m_line.ask("SV03=0.001"), QByteArray("SV03=0.001\r\n"));
    // Two seconds of asking: a floating DOUT clocked in as readings would show within them.
    QElapsedTimer asking;
    asking.start();
    while (asking.elapsed() < 2000)
        QCOMPARE(m_line.ask("PV01?"), QByteArray("ERR: no load cell\r\n"));
    QCOMPARE(m_emulator->lines().filter(QStringLiteral("out ")), QStringList());

    // A sensor that comes back is read again.
    m_emulator->command("sensor");
    m_emulator->command("load 1.25");
    QCOMPARE(m_line.askUntil("PV01?", "PV01=1.250\r\n"), QByteArray("PV01=1.250\r\n"));
    QVERIFY(m_emulator->waitForLine("out 1 on", 0));
    QVERIFY2(!m_emulator->errors().contains(QStringLiteral("kivora-avr-emu:")),
             qPrintable(m_emulator->errors()));
}

QString FirmwareTest::eepromWith(std::initializer_list<controller::Settings> copies)
{
    QByteArray image(1024, char(0xFF));
    uint16_t sequence = 0;
    for (const controller::Settings &copy : copies) {
        const QByteArray record = settingsRecord(sequence + 1, copy);
        image.replace(sequence * 64, int(record.size()), record);
        ++sequence;
    }
    const QString path = m_dir->filePath(QStringLiteral("eeprom.bin"));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(image) == image.size() ? path : QString();
}

bool FirmwareTest::startWithOut1On()
{
    // Set in the EEPROM beforehand: a save under way would not survive the resets to come.
    controller::Settings settings = controller::Settings::defaults();
    settings.setReal(2, controller::Decimal{2, 0});
    const QString eeprom = eepromWith({settings});
    return !eeprom.isEmpty() &&
           m_emulator->start(linkPath(), {"--rate", "80", "--load", "2.5", "--eeprom", eeprom}) &&
           m_line.open(linkPath()) && m_emulator->waitForLine("out 1 on", 0) &&
           m_line.askUntil("PV01?", "PV01=2.500\r\n") == "PV01=2.500\r\n";
}

// A converter at either end of its range (an overloaded or broken cell, a loose
// wire) gives no weight, and no output stays on for it, until real readings return.
void FirmwareTest::railsAreNoWeight()
{
    QVERIFY(startWithOut1On());
    for (const QByteArray rail : {"8388607", "-8388608"}) {
        int fromLine = int(m_emulator->lines().size());
        m_emulator->command("raw " + rail);
        QVERIFY2(m_emulator->waitForLine("out 1 off", fromLine), rail.constData());
        QCOMPARE(m_line.ask("PV01?"), QByteArray("ERR: over range\r\n"));
        m_line.send("TARE"); // not taken
        QCOMPARE(m_line.ask("PV01?"), QByteArray("ERR: over range\r\n"));

        fromLine = int(m_emulator->lines().size());
        m_emulator->command("load 2.5");
        QVERIFY2(m_emulator->waitForLine("out 1 on", fromLine), rail.constData());
        QCOMPARE(m_line.ask("PV01?"), QByteArray("PV01=2.500\r\n"));
    }
}

// The Uno resets when a program opens its port, maybe while the firmware is clocking
// in a reading; the firmware restarts the HX711 rather than read the rest of that
// word as the start of the next.
void FirmwareTest::restartsTheHx711WhenReset()
{
    QVERIFY(startWithOut1On());
    QVERIFY(m_emulator->waitForLine("hx711 reset", 0)); // at start-up
    for (int i = 0; i < 3; ++i) {
        const int fromLine = int(m_emulator->lines().size());
        m_emulator->command("reset mid-reading");
        QVERIFY(m_emulator->waitForLine("hx711 reset", fromLine));
        QVERIFY(m_emulator->waitForLine("out 1 on", fromLine));
        QCOMPARE(m_line.askUntil("PV01?", "PV01=2.500\r\n"), QByteArray("PV01=2.500\r\n"));
    }
    // Every reading was clocked in whole: no stray pulses, none abandoned.
    QVERIFY2(!m_emulator->errors().contains(QStringLiteral("kivora-avr-emu:")),
             qPrintable(m_emulator->errors()));
}

// A converter holding DOUT low for good does not hang the firmware: it answers, and
// the outputs go off as with no sensor.
void FirmwareTest::stuckConverterSwitchesOutputsOff()
{
    QVERIFY(startWithOut1On());
    int fromLine = int(m_emulator->lines().size());
    m_emulator->command("stuck");
    QVERIFY(m_emulator->waitForLine("out 1 off", fromLine));
    QCOMPARE(m_line.ask("PV01?"), QByteArray("ERR: no load cell\r\n"));
    QCOMPARE(m_line.ask("AT"), QByteArray("OK\r\n"));

    fromLine = int(m_emulator->lines().size());
    m_emulator->command("sensor");
    QVERIFY(m_emulator->waitForLine("out 1 on", fromLine));
    QCOMPARE(m_line.askUntil("PV01?", "PV01=2.500\r\n"), QByteArray("PV01=2.500\r\n"));
    QCOMPARE(m_emulator->lines().filter(QStringLiteral("watchdog")), QStringList());
}

// The program caught in an endless loop with interrupts off: the outputs are frozen
// until the watchdog resets the chip, which then starts with them off and comes back.
void FirmwareTest::watchdogEndsAHang()
{
    QVERIFY(startWithOut1On());
    // Running normally, the main loop keeps the watchdog fed.
    QCOMPARE(m_emulator->lines().filter(QStringLiteral("watchdog")), QStringList());

    const int fromLine = int(m_emulator->lines().size());
    m_emulator->command("hang");
    const QString reset =
        m_emulator->waitForLineStarting(QStringLiteral("watchdog reset"), fromLine);
    QCOMPARE(m_emulator->lines().indexOf(reset), fromLine); // Out1 stayed on till then
    // The watchdog's period: half a second (its oscillator is within 10 % or so).
    const QRegularExpressionMatch frozen =
        QRegularExpression(QStringLiteral("^watchdog reset (\\d+) ms after the hang$"))
            .match(reset);
    QVERIFY2(frozen.hasMatch(), qPrintable(reset));
    QVERIFY2(frozen.captured(1).toInt() >= 400 && frozen.captured(1).toInt() <= 1000,
             qPrintable(reset));
    QVERIFY(m_emulator->waitForLine("out 1 off", fromLine));
    QVERIFY(m_emulator->waitForLine("out 1 on", fromLine)); // readings again, SV03 kept
    QCOMPARE(m_line.askUntil("AT", "OK\r\n"), QByteArray("OK\r\n"));
    QCOMPARE(m_line.ask("PV01?"), QByteArray("PV01=2.500\r\n"));
    // Once: the watchdog does not go on resetting the restarted firmware.
    QCOMPARE(m_emulator->lines().filter(QStringLiteral("watchdog")).size(), 1);
}

// Polls back to back at the line's full speed keep the main loop busy; each pass is
// still short, so the watchdog is fed and a tare saved meanwhile is kept.
void FirmwareTest::busyLineKeepsTheWatchdogFed()
{
    QVERIFY(startWithOut1On());
    m_line.send("TARE");
    m_line.repeat("PV01?\r", 6000);
    QCOMPARE(m_line.askUntil("PV01?", "PV01=0.000\r\n"), QByteArray("PV01=0.000\r\n"));
    QCOMPARE(m_emulator->lines().filter(QStringLiteral("watchdog")), QStringList());
    // The tare goes to the EEPROM a byte at a time in the background: a copy
    // of the settings, at most 64 bytes at 3.3 ms each, is written within
    // 220 ms of the chip's time. Twenty polls at 9600 baud (18 bytes, 19 ms
    // each) take longer, however far the emulation falls behind the wall clock.
    // (Replies to the polls still queued from the busy line may come first.)
    for (int i = 0; i < 20; ++i)
        QCOMPARE(m_line.askUntil("PV01?", "PV01=0.000\r\n"), QByteArray("PV01=0.000\r\n"));
    const int fromLine = int(m_emulator->lines().size());
    m_emulator->command("reset");
    QCOMPARE(m_line.askUntil("PV01?", "PV01=0.000\r\n"), QByteArray("PV01=0.000\r\n"));
    QCOMPARE(m_emulator->lines().mid(fromLine).filter(QStringLiteral("watchdog")), QStringList());
}

// The weighing in the chip, against a load over time: divisions, the status, a
// tare refused while the load moves, and a knock and a rail that switch nothing.
void FirmwareTest::weighsInDivisionsAndRefusesATareInMotion()
{
    const QString profile =
        writeLoadProfile(m_dir->path(), "0 0 0.0003\n5 0 0.0003\n11 2.5 0.0003 # 0.4 kg/s\n"
                                        "14 spike 100\n15 spike -5\n17 2.5\n17.2 3\n");
    QVERIFY(!profile.isEmpty());
    QVERIFY(m_emulator->start(linkPath(), {"--load-profile", profile}));
    QVERIFY2(m_line.open(linkPath()), qPrintable(m_line.errorString()));
    QCOMPARE(m_line.askUntil("AT", "OK\r\n"), QByteArray("OK\r\n"));
    QCOMPARE(m_line.ask("SV07=0.005"), QByteArray("SV07=0.005\r\n"));
    QCOMPARE(m_line.ask("SV07=0.003"), QByteArray("SV07=0.005\r\n")); // refused
    QCOMPARE(m_line.ask("SV03=1"), QByteArray("SV03=1\r\n"));
    QCOMPARE(m_line.askUntil("ST01?", "ST01=SZ-\r\n"), QByteArray("ST01=SZ-\r\n"));
    QCOMPARE(m_line.ask("PV01?"), QByteArray("PV01=0.000\r\n"));
    // The status question right behind a poll, as the program sends the two.
    m_line.send("PV01?\rST01?");
    QCOMPARE(m_line.readUntil("ST01=SZ-\r\n", 3000), QByteArray("PV01=0.000\r\nST01=SZ-\r\n"));

    // Moving: a TARE waits 3 s, answering meanwhile, and is refused.
    QCOMPARE(m_line.askUntil("ST01?", "ST01=M--\r\n"), QByteArray("ST01=M--\r\n"));
    m_line.send("TARE");
    m_line.send("AT");
    const QByteArray waited = m_line.readUntil("ERR: in motion\r\n", 20000);
    QVERIFY2(waited.endsWith("OK\r\nERR: in motion\r\n"), waited.constData());

    // Settled at 2.5 kg, through a rail and a knock.
    QCOMPARE(m_line.askUntil("ST01?", "ST01=S--\r\n"), QByteArray("ST01=S--\r\n"));
    QCOMPARE(m_line.ask("PV01?"), QByteArray("PV01=2.500\r\n"));
    // Until the load moves on to 3 kg, after both spikes: neither shows.
    QElapsedTimer past;
    past.start();
    QByteArray weight;
    // The profile runs in emulated time, which a loaded machine slows down.
    while (weight != "PV01=3.000\r\n" && past.elapsed() < 240000) {
        weight = m_line.ask("PV01?");
        const double kg = weight.startsWith("PV01=") ? weight.mid(5).trimmed().toDouble() : -1;
        QVERIFY2(kg >= 2.5 && kg <= 3.0, weight.constData());
    }
    QCOMPARE(weight, QByteArray("PV01=3.000\r\n"));
    QVERIFY(m_emulator->waitForLine("out 1 on", 0));
    QCOMPARE(m_emulator->lines().filter(QStringLiteral("out 1")),
             QStringList{QStringLiteral("out 1 on")});
    // The tare taken now, on a stable scale.
    m_line.send("TARE");
    QCOMPARE(m_line.askUntil("PV01?", "PV01=0.000\r\n"), QByteArray("PV01=0.000\r\n"));
}

// A board from before the settings ring keeps its set values and tare; then tares in
// a row spread their writes, and the last one survives a reset.
void FirmwareTest::taresSpreadOverTheEeprom()
{
    constexpr int zeroCounts = 100000;
    controller::Settings older = controller::Settings::defaults();
    controller::Settings newer = older;
    newer.capacityKg = 20;
    newer.tare = zeroCounts;
    const QString eepromPath = eepromWith({older, newer});
    QVERIFY(!eepromPath.isEmpty());
    QVERIFY(m_emulator->start(linkPath(), {"--rate", "80", "--raw", QString::number(zeroCounts),
                                           "--eeprom", eepromPath}));
    QVERIFY2(m_line.open(linkPath()), qPrintable(m_line.errorString()));
    QCOMPARE(m_line.askUntil("PV01?", "PV01=0.000\r\n"), QByteArray("PV01=0.000\r\n"));
    QCOMPARE(m_line.ask("SV01?"), QByteArray("SV01=20\r\n"));
    // A band of 50 g: the last second's readings span one step below, so every
    // TARE is taken at once instead of after a second of settling.
    QCOMPARE(m_line.ask("SV08=50"), QByteArray("SV08=50\r\n"));

    int raw = zeroCounts;
    for (int tare = 1; tare <= 160; ++tare) {
        // 24 g on a 20 kg cell, put on and taken off: a step the mean does not smooth.
        raw += tare % 2 ? 5000 : -5000;
        m_emulator->command("raw " + QByteArray::number(raw));
        QVERIFY(m_line.askUntil("PV01?", "PV01=0.000\r\n", false) != "PV01=0.000\r\n");
        m_line.send("TARE");
        QCOMPARE(m_line.askUntil("PV01?", "PV01=0.000\r\n"), QByteArray("PV01=0.000\r\n"));
    }
    int fromLine = int(m_emulator->lines().size());
    m_emulator->command("wear");
    const QString wear = m_emulator->waitForLineStarting(QStringLiteral("wear "), fromLine);
    const QRegularExpressionMatch counts =
        QRegularExpression(QStringLiteral("^wear most=(\\d+) total=(\\d+)$")).match(wear);
    QVERIFY2(counts.hasMatch(), qPrintable(wear));
    QVERIFY2(counts.captured(1).toInt() <= 20, qPrintable(wear));
    QVERIFY2(counts.captured(2).toInt() >= 160, qPrintable(wear)); // every tare was written

    fromLine = int(m_emulator->lines().size());
    m_emulator->command("reset");
    QVERIFY(m_emulator->waitForLine("hx711 reset", fromLine));
    QCOMPARE(m_line.askUntil("PV01?", "PV01=0.000\r\n"), QByteArray("PV01=0.000\r\n"));
    QCOMPARE(m_line.ask("SV01?"), QByteArray("SV01=20\r\n"));
}

void FirmwareTest::refusesBadArguments_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("rate") << QStringList{"--rate", "40"} << 2 << "--rate is 10 or 80";
    QTest::newRow("load and raw") << QStringList{"--load", "1", "--raw", "5"} << 2
                                  << "either --load or --raw";
    QTest::newRow("raw beyond 24 bits") << QStringList{"--raw", "8388608"} << 2 << "24-bit";
    QTest::newRow("load not a number") << QStringList{"--load", "1,5"} << 2 << "needs a number";
    QTest::newRow("capacity zero") << QStringList{"--cell-capacity", "0"} << 2 << "above zero";
    // Paths: a file where the link would go is not replaced; an EEPROM file that is
    // not an image of the chip's EEPROM is not loaded (nor overwritten).
    QTest::newRow("link over a file")
        << QStringList{"--link", "FILE"} << 1 << "something other than a link";
    QTest::newRow("eeprom of the wrong size")
        << QStringList{"--eeprom", "FILE"} << 1 << "not an EEPROM image of 1024 bytes";
}

void FirmwareTest::refusesBadArguments()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QString file = m_dir->filePath(QStringLiteral("precious.txt"));
    {
        QFile precious(file);
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.write("keep me");
    }
    options.replaceInStrings(QStringLiteral("FILE"), file);
    QProcess runner;
    runner.start(EmulatorProcess::program(),
                 QStringList{"--firmware", EmulatorProcess::firmware()} + options);
    QVERIFY(runner.waitForFinished(10000));
    QCOMPARE(runner.exitCode(), exitCode);
    const QString errors = QString::fromLatin1(runner.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
    QFile precious(file);
    QVERIFY(precious.open(QIODevice::ReadOnly));
    QCOMPARE(precious.readAll(), QByteArray("keep me"));
}

void FirmwareTest::readSetValues()
{
    for (int n = 1; n <= 6; ++n)
        box(QStringLiteral("txtSV0%1").arg(n))->clear();
    button("cmdRead")->click();
}

void FirmwareTest::windowWeighsTaresAndSetsUp()
{
    // 2.5 kg on a 10 kg cell: 2^20 counts, a weight the firmware shows exactly.
    QVERIFY(m_emulator->start(linkPath(), {"--load", "2.5", "--rate", "80", "--eeprom",
                                           m_dir->filePath(QStringLiteral("eeprom.bin"))}));
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    const QColor live = weightColor(); // as it starts

    QTRY_COMPARE_WITH_TIMEOUT(label("lblDevCode")->text(), QStringLiteral("Kivora: kivora-test"),
                              10000);
    QTRY_COMPARE_WITH_TIMEOUT(weight(), QStringLiteral("2.5"), 10000);

    button("cmdTere")->click();
    QTRY_COMPARE_WITH_TIMEOUT(weight(), QStringLiteral("0"), 10000);
    m_emulator->command("load 3.75");
    QTRY_COMPARE_WITH_TIMEOUT(weight(), QStringLiteral("1.25"), 10000);

    button("cmdSet")->click();
    readSetValues();
    const QStringList defaults{"10", "1", "0", "0", "0", "0"};
    for (int n = 1; n <= 6; ++n)
        QTRY_COMPARE_WITH_TIMEOUT(box(QStringLiteral("txtSV0%1").arg(n))->text(), defaults[n - 1],
                                  5000);

    // Calibration factor 2; Out1 at 2 kg, Out2 at 3 kg.
    int fromLine = int(m_emulator->lines().size());
    box("txtSV02")->setText("2");
    box("txtSV03")->setText("2");
    box("txtSV04")->setText("3");
    button("cmdSend")->click();
    QVERIFY(m_messages.isEmpty());
    button("cmdExit")->click();
    QTRY_COMPARE_WITH_TIMEOUT(weight(), QStringLiteral("2.5"), 15000);
    QVERIFY(m_emulator->waitForLine("out 1 on", fromLine));

    // Out1 follows the weight across its setpoint (the firmware's hysteresis is 10 g).
    fromLine = int(m_emulator->lines().size());
    m_emulator->command("load 3.475"); // 1.95 kg
    QVERIFY(m_emulator->waitForLine("out 1 off", fromLine));
    fromLine = int(m_emulator->lines().size());
    m_emulator->command("load 3.525"); // 2.05 kg
    QVERIFY(m_emulator->waitForLine("out 1 on", fromLine));
    m_emulator->command("outputs");
    QVERIFY(m_emulator->waitForLine("outputs 1=on 2=off 3=off 4=off", fromLine));

    // A reset keeps the set values and the tare: the outputs come back as they were,
    // and a new load weighs with the factor and tare sent before.
    fromLine = int(m_emulator->lines().size());
    m_emulator->command("reset");
    QVERIFY(m_emulator->waitForLine("out 1 off", fromLine));
    QVERIFY(m_emulator->waitForLine("out 1 on", fromLine));
    m_emulator->command("load 3");
    QTRY_COMPARE_WITH_TIMEOUT(weight(), QStringLiteral("1"), 15000);
    button("cmdSet")->click();
    readSetValues();
    const QStringList sent{"10", "2", "2", "3", "0", "0"};
    for (int n = 1; n <= 6; ++n)
        QTRY_COMPARE_WITH_TIMEOUT(box(QStringLiteral("txtSV0%1").arg(n))->text(), sent[n - 1],
                                  5000);
    QCOMPARE(m_emulator->lines().filter(QStringLiteral("out 2")), QStringList());

    // Without its sensor the controller's answer shows in the status line, not as a weight:
    // the last weight stays, greyed as no longer live. (The "1" from before set-up is
    // greyed too until polling shows it afresh.)
    button("cmdExit")->click();
    QTRY_VERIFY_WITH_TIMEOUT(weight() == QStringLiteral("1") && weightColor() == live, 15000);
    m_emulator->command("nosensor");
    // A second without readings, then the next poll's answer.
    QTRY_COMPARE_WITH_TIMEOUT(label("lblStatus")->text(),
                              QStringLiteral("COM:1 Baud:9600 COM data: ERR: no load cell"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(weightColor() != live, 20000);
    QCOMPARE(weight(), QStringLiteral("1"));
    QCOMPARE(m_emulator->lines().filter(QStringLiteral("watchdog")), QStringList());
}

QTEST_MAIN(FirmwareTest)
#include "tst_firmware.moc"
