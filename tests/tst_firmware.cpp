// The real firmware in the emulator runner: first on its own over the serial line,
// then against the real Kivora window.
#include "platform/MessageBoxes.h"
#include "platform/ProgramLocation.h"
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
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

using platform::MessageAnswer;
using platform::MessageRequest;

// kivora-avr-emu run by a test: its standard output kept line by line, its standard
// input the control channel.
class Emulator {
public:
    static QString program()
    {
        const QString fromTestRunner = qEnvironmentVariable("KIVORA_AVR_EMU");
        return fromTestRunner.isEmpty()
                   ? QCoreApplication::applicationDirPath() + QStringLiteral("/../kivora-avr-emu")
                   : fromTestRunner;
    }
    static QString firmware()
    {
        const QString fromTestRunner = qEnvironmentVariable("KIVORA_FIRMWARE");
        return fromTestRunner.isEmpty() ? QCoreApplication::applicationDirPath() +
                                              QStringLiteral("/../controller/kivora-firmware.elf")
                                        : fromTestRunner;
    }

    Emulator()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_partial += m_process.readAllStandardOutput();
            qsizetype end;
            while ((end = m_partial.indexOf('\n')) >= 0) {
                m_lines << QString::fromLatin1(m_partial.left(end));
                m_partial.remove(0, end + 1);
            }
        });
    }
    ~Emulator() { stop(); }

    // Starts the runner and waits until the link exists.
    bool start(const QString &linkPath, const QStringList &options)
    {
        m_process.start(program(),
                        QStringList{"--firmware", firmware(), "--link", linkPath} + options);
        if (!m_process.waitForStarted(5000))
            return false;
        for (int i = 0; i < 250 && !QFileInfo(linkPath).isSymLink(); ++i)
            QTest::qWait(20);
        return QFileInfo(linkPath).isSymLink();
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
    void command(const QByteArray &line) { m_process.write(line + '\n'); }
    // Waits for a line on standard output after the first `from` lines.
    bool waitForLine(const QString &line, int from, int timeoutMs = 10000) const
    {
        QElapsedTimer waited;
        waited.start();
        while (m_lines.indexOf(line, from) < 0) {
            if (waited.elapsed() > timeoutMs)
                return false;
            QTest::qWait(20);
        }
        return true;
    }
    const QStringList &lines() const { return m_lines; }

private:
    QProcess m_process;
    QByteArray m_partial;
    QStringList m_lines;
};

class FirmwareTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void repliesBeginWithinTwoMilliseconds_data();
    void repliesBeginWithinTwoMilliseconds();
    void answersWithoutASensor();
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
    void readSetValues();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Emulator> m_emulator;
    std::unique_ptr<MainWindow> m_window;
    QList<MessageRequest> m_messages;
};

void FirmwareTest::initTestCase()
{
    if (!QFileInfo(Emulator::program()).isExecutable())
        QSKIP("kivora-avr-emu was not built (it needs simavr: libsimavr-dev, libelf-dev)");
    if (!QFileInfo(Emulator::firmware()).isFile())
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
    m_emulator = std::make_unique<Emulator>();
    m_messages.clear();
}

void FirmwareTest::cleanup()
{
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
    probe.start(Emulator::program(),
                QStringList{"--firmware", Emulator::firmware(), "--measure-latency"} + options);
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

// A missing HX711 never hangs the controller.
void FirmwareTest::answersWithoutASensor()
{
    QVERIFY(m_emulator->start(linkPath(), {"--no-sensor"}));
    QSerialPort port;
    port.setPortName(QFileInfo(linkPath()).symLinkTarget());
    port.setBaudRate(9600);
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
    QByteArray received;
    auto ask = [&](const QByteArray &command) {
        received.clear();
        port.write(command + '\r');
        QElapsedTimer waited;
        waited.start();
        while (!received.endsWith("\r\n") && waited.elapsed() < 3000) {
            port.waitForReadyRead(50);
            received += port.readAll();
        }
        return received;
    };
    QTest::qWait(300); // the firmware starts

    QCOMPARE(ask("AT"), QByteArray("OK\r\n"));
    QCOMPARE(ask("SV01?"), QByteArray("SV01=10\r\n"));
    const QByteArray noWeight = ask("PV01?");
    QVERIFY2(noWeight.endsWith("\r\n") && noWeight.size() > 2, noWeight.constData());
    QVERIFY2(!noWeight.startsWith("PV01="), noWeight.constData()); // no made-up weight

    // A sensor that comes back is read again.
    m_emulator->command("sensor");
    m_emulator->command("load 1.25");
    QElapsedTimer waited;
    waited.start();
    while (ask("PV01?") != "PV01=1.250\r\n" && waited.elapsed() < 10000)
        QTest::qWait(100);
    QCOMPARE(received, QByteArray("PV01=1.250\r\n"));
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
    runner.start(Emulator::program(), QStringList{"--firmware", Emulator::firmware()} + options);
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

    // Without its sensor the controller's answer shows in the status line, not as a weight.
    button("cmdExit")->click();
    QTRY_COMPARE_WITH_TIMEOUT(weight(), QStringLiteral("1"), 15000);
    m_emulator->command("nosensor");
    const QString prefix = QStringLiteral("COM:1 Baud:9600 COM data: ");
    QString status;
    QElapsedTimer waited;
    waited.start();
    while (!status.startsWith(prefix) && waited.elapsed() < 15000) {
        QTest::qWait(5);
        status = label("lblStatus")->text();
    }
    QVERIFY2(status.startsWith(prefix) && status.size() > prefix.size(), qPrintable(status));
    QVERIFY2(!status.contains(QStringLiteral("PV01=")), qPrintable(status));
}

QTEST_MAIN(FirmwareTest)
#include "tst_firmware.moc"
