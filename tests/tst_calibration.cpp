// Calibrating the firmware in the emulator, end to end: the real `kivora
// --calibrate` answered through a pipe, and the window's dialog. The cell
// gives 25 kg's worth of counts at its rating while SV01 says 20, and its
// empty reading is not 0 counts. The controller starts with SV02=2: every
// load reads 1.6 times its mass until calibrated to SV02=1.25 (the window's
// run starts from SV02=1: 1.25 times, calibrated to 0.8). SV01 leaves room
// for the heaviest reading, 12.8 kg, which a 10 kg cell would show as over range.
#include "EmulatorProcess.h"
#include "SerialLine.h"
#include "calibration/Calibration.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramLocation.h"
#include "window/CalibrationDialog.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSerialPort>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using calibration::Calibration;

namespace {

const QStringList CellOptions{"--cell-capacity", "25", "--offset", "30000", "--rate", "80"};
const QString EmptyPrompt = Calibration::promptText(Calibration::Prompt::EmptyScale);
const QString MassPrompt = Calibration::promptText(Calibration::Prompt::Mass);
const QString ConfirmPrompt =
    Calibration::promptText(Calibration::Prompt::Confirm, QStringLiteral("1.25"));

// `kivora --calibrate` as a technician's terminal would run it, answered line
// by line as its prompts appear.
class Dialogue {
public:
    void start(const QString &folder)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(folder);
        m_process.start(QDir(folder).filePath(QStringLiteral("kivora")),
                        {QStringLiteral("--calibrate")});
    }
    // Waits until the text has appeared `times` times on standard output.
    bool waitFor(const QString &text, int times = 1, int timeoutMs = 30000)
    {
        QElapsedTimer waited;
        waited.start();
        while (out().count(text) < times) {
            if (waited.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return out().count(text) >= times;
            m_process.waitForReadyRead(50);
        }
        return true;
    }
    void answer(const QByteArray &line)
    {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten(5000);
    }
    void closeInput() { m_process.closeWriteChannel(); }
    // The exit status, or -1 when it did not end in time.
    int exitCode(int timeoutMs = 30000)
    {
        if (!m_process.waitForFinished(timeoutMs))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QProcess &process() { return m_process; }
    const QString &out()
    {
        m_out += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        return m_out;
    }
    const QString &err()
    {
        m_err += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_err;
    }
    QByteArray transcript() { return (out() + QStringLiteral("\n--\n") + err()).toLocal8Bit(); }

private:
    QProcess m_process;
    QString m_out;
    QString m_err;
};

} // namespace

class CalibrationTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void calibratesFromTheTerminal();
    void endsWithoutSending_data();
    void endsWithoutSending();
    void calibratesInTheWindow();

private:
    QString folder() const { return m_dir->path(); }
    QString linkPath() const { return m_dir->filePath(QStringLiteral("ports/com1")); }
    // The reply to one command on the controller's line, the port held only
    // for it; the controller is first waited for.
    QByteArray askController(const QByteArray &command);
    void settingsFile(int sampleTime);
    // The loads' masses after the zero, each put on before its mass is typed.
    void answerLoads(Dialogue &dialogue, const QList<QByteArray> &masses);
    template <class T> T *child(QObject *parent, const QString &name)
    {
        T *found = parent->findChild<T *>(name);
        if (!found)
            qFatal("no element %s", qPrintable(name));
        return found;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<EmulatorProcess> m_emulator;
};

void CalibrationTest::initTestCase()
{
    if (!EmulatorProcess::available())
        QSKIP("the firmware or kivora-avr-emu was not built (gcc-avr, avr-libc, libsimavr-dev)");
    if (qEnvironmentVariableIsEmpty("KIVORA_PROGRAM"))
        QSKIP("KIVORA_PROGRAM is not set (the test runner sets it)");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication::setQuitOnLastWindowClosed(false);
    platform::setMessageBoxHook([](const platform::MessageRequest &request) {
        qWarning("unexpected message box: %s", qPrintable(request.text));
        return platform::MessageAnswer::Ok;
    });
}

void CalibrationTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(folder()).mkpath(QStringLiteral("ports")));
    QVERIFY(QFile::link(qEnvironmentVariable("KIVORA_PROGRAM"),
                        m_dir->filePath(QStringLiteral("kivora"))));
    m_emulator = std::make_unique<EmulatorProcess>();
    QVERIFY(m_emulator->start(linkPath(), CellOptions));
    QCOMPARE(askController("SV01=20"), QByteArray("SV01=20\r\n"));
    QCOMPARE(askController("SV02=2"), QByteArray("SV02=2\r\n"));
}

void CalibrationTest::cleanup()
{
    m_emulator.reset();
    m_dir.reset();
}

QByteArray CalibrationTest::askController(const QByteArray &command)
{
    SerialLine line;
    if (!line.open(linkPath()))
        return line.errorString().toLocal8Bit();
    line.askUntil("AT", "OK\r\n", true, 30000);
    // On a loaded machine the emulated chip runs slowly: a probe's "OK" may
    // come after its ask gave up, and a command's answer after its own. The
    // commands asked here change nothing when asked again.
    QElapsedTimer waited;
    waited.start();
    QByteArray reply = line.ask(command);
    while ((reply.isEmpty() || reply == "OK\r\n") && waited.elapsed() < 30000)
        reply = line.ask(command);
    return reply;
}

void CalibrationTest::settingsFile(int sampleTime)
{
    QFile ini(m_dir->filePath(QStringLiteral("kivora.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("1,\"9600\",%1\r\n\"Load\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n")
                  .arg(sampleTime)
                  .toLatin1());
}

void CalibrationTest::answerLoads(Dialogue &dialogue, const QList<QByteArray> &masses)
{
    QVERIFY2(dialogue.waitFor(EmptyPrompt), dialogue.transcript().constData());
    dialogue.answer("");
    int prompts = 1;
    QVERIFY2(dialogue.waitFor(MassPrompt, prompts), dialogue.transcript().constData());
    for (const QByteArray &mass : masses) {
        m_emulator->command("load " + mass);
        dialogue.answer(mass);
        QVERIFY2(dialogue.waitFor(MassPrompt, ++prompts), dialogue.transcript().constData());
    }
}

void CalibrationTest::calibratesFromTheTerminal()
{
    settingsFile(1);
    Dialogue dialogue;
    dialogue.start(folder());
    answerLoads(dialogue, {});
    if (QTest::currentTestFailed())
        return;

    // Refused masses ask again, each with its reason on one line.
    int prompts = 1;
    const QList<QPair<QByteArray, QString>> refused{{"0", "The mass must be greater than 0 kg."},
                                                    {"abc", "\"abc\" is not a number"},
                                                    {"24.5", "The mass must be at most 24 kg"},
                                                    {"", "At least one known load is needed."}};
    for (const auto &[mass, reason] : refused) {
        dialogue.answer(mass);
        QVERIFY2(dialogue.waitFor(MassPrompt, ++prompts), dialogue.transcript().constData());
        QVERIFY2(dialogue.out().contains(reason), dialogue.transcript().constData());
    }

    for (const QByteArray mass : {"4", "8"}) {
        m_emulator->command("load " + mass);
        dialogue.answer(mass);
        QVERIFY2(dialogue.waitFor(MassPrompt, ++prompts), dialogue.transcript().constData());
    }
    dialogue.answer("");
    QVERIFY2(dialogue.waitFor(ConfirmPrompt), dialogue.transcript().constData());
    dialogue.answer("y");
    QCOMPARE(dialogue.exitCode(), 0);
    const QString out = dialogue.out();
    for (const char *line :
         {"4 kg reads 6.4 kg.", "8 kg reads 12.8 kg.", "Load 8 kg: read 12.8 kg, error +4.8 kg.",
          "The controller holds SV02=1.25.", "As left: 8 kg reads 8 kg"})
        QVERIFY2(out.contains(QLatin1String(line)), dialogue.transcript().constData());
    QVERIFY2(dialogue.err().isEmpty(), dialogue.transcript().constData());

    // The report beside the settings file: the two loads read with the old
    // factor and the last one as left.
    QFile report(m_dir->filePath(QStringLiteral("kivora.calibration.csv")));
    QVERIFY(report.open(QIODevice::ReadOnly));
    QList<QByteArray> rows = report.readAll().split('\n');
    QCOMPARE(rows.takeLast(), QByteArray());
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], QByteArray("time,kind,mass_kg,reading_kg,old_sv02,new_sv02\r"));
    const QList<QByteArray> expected{",point,4,6.4,2,1.25\r", ",point,8,12.8,2,1.25\r",
                                     ",as-left,8,8,2,1.25\r"};
    for (int i = 0; i < 3; ++i)
        QVERIFY2(rows[i + 1].endsWith(expected[i]), rows[i + 1].constData());

    // Another known load reads right with the new factor, headless.
    m_emulator->command("load 5");
    QProcess headless;
    headless.setWorkingDirectory(folder());
    headless.start(m_dir->filePath(QStringLiteral("kivora")), {QStringLiteral("--headless")});
    QByteArray rowsOut;
    QTRY_VERIFY_WITH_TIMEOUT(
        (rowsOut += headless.readAllStandardOutput()).contains(",5,PV01=5.000"), 30000);
    ::kill(pid_t(headless.processId()), SIGTERM);
    QVERIFY(headless.waitForFinished(5000));
}

void CalibrationTest::endsWithoutSending_data()
{
    QTest::addColumn<QList<QByteArray>>("masses");
    QTest::addColumn<QByteArray>("lastAnswer"); // after the loads; "EOF": the input closes
    QTest::addColumn<QString>("reason");
    QTest::newRow("declined") << QList<QByteArray>{"4"} << QByteArray("n")
                              << "Not sent: SV02 stays 2.";
    QTest::newRow("end of input") << QList<QByteArray>{} << QByteArray("EOF")
                                  << "Cancelled: SV02 was not changed.";
    QTest::newRow("Ctrl+C") << QList<QByteArray>{"4"} << QByteArray("SIGINT")
                            << "Cancelled: SV02 was not changed.";
    // 0.5 kg reading 12.8 kg asks for SV02=0.078.
    QTest::newRow("factor out of range")
        << QList<QByteArray>{} << QByteArray("0.5") << "The new factor 0.078125 is outside 0.1..10";
}

// A decline, the end of the input, Ctrl+C and a factor refused all end with
// status 1 and leave SV02 as it was, with no report.
void CalibrationTest::endsWithoutSending()
{
    QFETCH(QList<QByteArray>, masses);
    QFETCH(QByteArray, lastAnswer);
    QFETCH(QString, reason);
    settingsFile(1);
    Dialogue dialogue;
    dialogue.start(folder());
    answerLoads(dialogue, masses);
    if (QTest::currentTestFailed())
        return;
    if (lastAnswer == "EOF") {
        dialogue.closeInput();
    } else if (lastAnswer == "SIGINT") {
        ::kill(pid_t(dialogue.process().processId()), SIGINT);
    } else if (lastAnswer == "n") {
        dialogue.answer("");
        QVERIFY2(dialogue.waitFor(QStringLiteral("to the controller? [y/N] ")),
                 dialogue.transcript().constData());
        dialogue.answer(lastAnswer);
    } else {
        // A mass typed for a load that weighs much more.
        m_emulator->command("load 8");
        dialogue.answer(lastAnswer);
        QVERIFY2(dialogue.waitFor(MassPrompt, int(masses.size()) + 2),
                 dialogue.transcript().constData());
        dialogue.answer("");
    }
    QCOMPARE(dialogue.exitCode(), 1);
    QVERIFY2(dialogue.err().contains(reason), dialogue.transcript().constData());
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("kivora.calibration.csv"))));
    QCOMPARE(askController("SV02?"), QByteArray("SV02=2\r\n"));
}

// The dialog's steps over the window's own session, with the mouse alone, on
// a cell that reads 1.25 times heavy with SV02=1: its rated load gives 10 kg's
// worth of counts at 8 kg. The window's TARE and Send, pressed meanwhile,
// reach nothing.
void CalibrationTest::calibratesInTheWindow()
{
    m_emulator = std::make_unique<EmulatorProcess>();
    QVERIFY(m_emulator->start(linkPath(),
                              {"--cell-capacity", "8", "--offset", "30000", "--rate", "80"}));
    QCOMPARE(askController("SV01=10"), QByteArray("SV01=10\r\n"));
    QCOMPARE(askController("SV02=1"), QByteArray("SV02=1\r\n"));
    platform::ProgramLocation::set(folder(), QStringLiteral("kivora-test"));
    MainWindow window;
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(&window, "lblDevCode")->text(),
                              QStringLiteral("Kivora: kivora-test"), 30000);
    const auto click = [](QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton); };
    click(child<QPushButton>(&window, "cmdSet"));
    auto *calibrate = child<QPushButton>(&window, "cmdCalibrate");
    QVERIFY(calibrate->isEnabled());
    click(calibrate);
    auto *dialog = child<CalibrationDialog>(&window, "frmCalibrate");
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Calibrate"));
    const auto button = [&](const char *name) { return child<QPushButton>(dialog, name); };
    const auto enabled = [&](const char *name) {
        return QTest::qWaitFor([&] { return button(name)->isEnabled(); }, 30000);
    };

    QVERIFY(enabled("cmdCalZero"));
    click(button("cmdCalZero"));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->step(), CalibrationDialog::LoadsStep, 30000);
    QVERIFY2(child<QLabel>(dialog, "lblCalZero")->text().endsWith(QStringLiteral("passed.")),
             qPrintable(child<QLabel>(dialog, "lblCalZero")->text()));
    auto *loads = child<QTableWidget>(dialog, "tblCalLoads");
    for (const char *mass : {"2", "6"}) {
        m_emulator->command(QByteArray("load ") + mass);
        QTest::mouseClick(child<QLineEdit>(dialog, "txtCalMass"), Qt::LeftButton);
        QTest::keyClicks(child<QLineEdit>(dialog, "txtCalMass"), QString::fromLatin1(mass));
        const int rows = loads->rowCount();
        click(button("cmdCalAdd"));
        QVERIFY(!button("cmdCalAdd")->isEnabled());
        QVERIFY(!button("cmdCalNext")->isEnabled());
        // Meanwhile the window's own commands would tare the load away or
        // set another factor.
        child<QPushButton>(&window, "cmdTere")->click();
        child<QLineEdit>(&window, "txtSV02")->setText(QStringLiteral("3"));
        child<QPushButton>(&window, "cmdSend")->click();
        QTRY_COMPARE_WITH_TIMEOUT(loads->rowCount(), rows + 1, 30000);
        QCOMPARE(child<QLabel>(dialog, "lblCalStable")->text(), QStringLiteral("stable"));
    }
    QCOMPARE(loads->item(1, 1)->text(), QStringLiteral("7.5"));
    QCOMPARE(loads->item(1, 3)->text(), QStringLiteral("+25.00 %"));
    QVERIFY(enabled("cmdCalNext"));
    click(button("cmdCalNext"));
    QCOMPARE(dialog->step(), CalibrationDialog::FactorStep);
    QCOMPARE(child<QLabel>(dialog, "lblCalFactors")->text(),
             QStringLiteral("Old factor: 1  New factor: 0.8"));
    QVERIFY(enabled("cmdCalSend"));
    click(button("cmdCalSend"));
    QCOMPARE(dialog->step(), CalibrationDialog::CheckStep);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(dialog, "lblCalVerdict")->text(),
                              QStringLiteral("Passed"), 30000);
    const QString check = child<QLabel>(dialog, "lblCalCheck")->text();
    QVERIFY2(check.contains(QStringLiteral("The controller holds SV02=0.8.")) &&
                 check.contains(QStringLiteral("As left: 6 kg reads 6 kg")),
             qPrintable(check));
    QCOMPARE(child<QLabel>(dialog, "lblCalWeight")->text(), QStringLiteral("6"));
    // The panel shows the factor the controller now holds, read back from it.
    QCOMPARE(child<QLineEdit>(&window, "txtSV02")->text(), QStringLiteral("0.8"));
    QFile report(m_dir->filePath(QStringLiteral("kivora-test.calibration.csv")));
    QVERIFY(report.open(QIODevice::ReadOnly));
    QList<QByteArray> rows = report.readAll().split('\n');
    QCOMPARE(rows.takeLast(), QByteArray());
    QCOMPARE(rows.size(), 4);
    const QList<QByteArray> expected{",point,2,2.5,1,0.8\r", ",point,6,7.5,1,0.8\r",
                                     ",as-left,6,6,1,0.8\r"};
    for (int i = 0; i < 3; ++i)
        QVERIFY2(rows[i + 1].endsWith(expected[i]), rows[i + 1].constData());

    // Closed, the window polls again, and a known load reads right.
    QCOMPARE(button("cmdCalCancel")->text(), QStringLiteral("Close"));
    click(button("cmdCalCancel"));
    QTRY_VERIFY(window.findChild<QDialog *>(QStringLiteral("frmCalibrate")) == nullptr);
    child<QPushButton>(&window, "cmdExit")->click();
    m_emulator->command("load 5");
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(&window, "lblTemp(1)")->text(), QStringLiteral("5"),
                              30000);
    window.session().shutdown();
}

QTEST_MAIN(CalibrationTest)
#include "tst_calibration.moc"
