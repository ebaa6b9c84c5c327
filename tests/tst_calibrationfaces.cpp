// The calibration's two faces against a scripted controller on a
// pseudo-terminal: the dialog driven by real key presses, runs that stop
// after the new factor went out, and `kivora --calibrate` answered through a
// terminal. The scale reads 1.6 times each load until SV02 goes from 2 to
// 1.25, as the firmware's calibration test sets it up.
#include "ControllerPeer.h"
#include "calibration/Calibration.h"
#include "platform/ProgramLocation.h"
#include "session/ScaleSession.h"
#include "window/CalibrationDialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using calibration::Calibration;

namespace {

const QString EmptyPrompt = Calibration::promptText(Calibration::Prompt::EmptyScale);
const QString MassPrompt = Calibration::promptText(Calibration::Prompt::Mass);
const QString ConfirmPrompt = Calibration::promptText(Calibration::Prompt::Confirm, "1.25");
const QString RestorePrompt = Calibration::promptText(Calibration::Prompt::Restore, "2");
const QString NotVerified =
    QStringLiteral("SV02: factor sent, not verified (old SV02=2, new SV02=1.25).");
constexpr int LongWaitMs = 30000;

// The controller as a calibration sees it: SV01=10, a load on the pan, TARE,
// and SV02 scaling the weight. Once SV02 has changed, polls may get faults or
// nothing, as a controller failing just then would.
struct BenchScale {
    enum class Polls { Weights, Faults, Nothing };
    double loadKg = 0;
    double factor = 2;
    double taredKg = 0;
    Polls pollsAfterNewFactor = Polls::Weights;

    QByteArray reply(const QString &command)
    {
        if (command == QLatin1String("AT"))
            return "OK\r\n";
        if (command == QLatin1String("SV01?"))
            return "SV01=10\r\n";
        if (command == QLatin1String("TARE")) {
            taredKg = loadKg;
            return {};
        }
        if (command.startsWith(QLatin1String("SV02=")))
            factor = command.mid(5).toDouble();
        if (command.startsWith(QLatin1String("SV02")))
            return "SV02=" + QByteArray::number(factor) + "\r\n";
        if (command != QLatin1String("PV01?"))
            return {};
        const Polls polls = factor == 2 ? Polls::Weights : pollsAfterNewFactor;
        if (polls == Polls::Faults)
            return "ERR: no load cell\r\n";
        if (polls == Polls::Nothing)
            return {};
        return "PV01=" + QByteArray::number((loadKg - taredKg) * 0.8 * factor, 'f', 3) + "\r\n";
    }
};

} // namespace

class CalibrationFacesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answersEachPromptWithItsOwnKeyPress_data();
    void answersEachPromptWithItsOwnKeyPress();
    void aDoubleClickOnOkIsNoYes();
    void reportsAFactorNotVerified_data();
    void reportsAFactorNotVerified();
    void reportsItWhenTheDialogGoes();
    void putsTheOldFactorBackFromATerminal();

private:
    QString linkPath() const { return m_dir->filePath(QStringLiteral("ports/com1")); }
    void openDialog();
    // Waits until the prompt is shown and open for an answer.
    bool waitForPrompt(const QString &text);
    void typeAnswer(const QString &text);
    // Zero, and one load of 4 kg typed.
    void answerOneLoad();
    // Zero, one load of 4 kg, and the loads finished: the factor is asked about.
    void answerUpToConfirm();
    QString log() const;
    QString lastLine() const { return log().section(QLatin1Char('\n'), -1); }
    QList<QByteArray> reportRows() const;
    template <class T> T *child(const char *name) const
    {
        T *found = m_dialog->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no element %s", name);
        return found;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ControllerPeer> m_peer;
    std::unique_ptr<session::ScaleSession> m_session;
    std::unique_ptr<CalibrationDialog> m_dialog;
    BenchScale m_scale;
    QLineEdit *m_answer = nullptr;
    QLabel *m_prompt = nullptr;
};

void CalibrationFacesTest::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication::setQuitOnLastWindowClosed(false);
}

void CalibrationFacesTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("ports")));
    platform::ProgramLocation::set(m_dir->path(), QStringLiteral("kivora"));
    QFile ini(m_dir->filePath(QStringLiteral("kivora.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("1,\"9600\",1\r\n\"Load\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n");
    ini.close();
    m_scale = BenchScale();
    m_peer = std::make_unique<ControllerPeer>();
    m_peer->setResponder([this](const QString &command) { return m_scale.reply(command); });
    QVERIFY(m_peer->plugIn(linkPath()));
}

void CalibrationFacesTest::cleanup()
{
    m_dialog.reset();
    if (m_session)
        m_session->shutdown();
    m_session.reset();
    m_peer.reset();
    m_dir.reset();
}

void CalibrationFacesTest::openDialog()
{
    m_session = std::make_unique<session::ScaleSession>();
    m_session->startSearch();
    QTRY_COMPARE_WITH_TIMEOUT(m_session->state(), session::ScaleSession::State::Connected,
                              LongWaitMs);
    m_dialog = std::make_unique<CalibrationDialog>(*m_session);
    m_dialog->show();
    QApplication::setActiveWindow(m_dialog.get());
    m_answer = child<QLineEdit>("txtCalAnswer");
    m_prompt = child<QLabel>("lblCalPrompt");
}

bool CalibrationFacesTest::waitForPrompt(const QString &text)
{
    return QTest::qWaitFor([&] { return m_prompt->text() == text && !m_answer->isReadOnly(); },
                           LongWaitMs);
}

void CalibrationFacesTest::typeAnswer(const QString &text)
{
    QTest::keyClicks(m_answer, text);
    QTest::keyClick(m_answer, Qt::Key_Return);
}

QString CalibrationFacesTest::log() const
{
    return child<QPlainTextEdit>("txtCalLog")->toPlainText();
}

QList<QByteArray> CalibrationFacesTest::reportRows() const
{
    QFile report(m_dir->filePath(QStringLiteral("kivora.calibration.csv")));
    if (!report.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> rows = report.readAll().split('\n');
    rows.removeLast(); // after the last line end
    return rows;
}

void CalibrationFacesTest::answerOneLoad()
{
    openDialog();
    QVERIFY(waitForPrompt(EmptyPrompt));
    QTest::keyClick(m_answer, Qt::Key_Return);
    QVERIFY(waitForPrompt(MassPrompt));
    m_scale.loadKg = 4;
    typeAnswer(QStringLiteral("4"));
}

void CalibrationFacesTest::answerUpToConfirm()
{
    answerOneLoad();
    if (QTest::currentTestFailed())
        return;
    // The press answered the mass and reached nothing else: Cancel took focus
    // once the answer line was disabled, and it took the press too.
    QVERIFY2(!log().contains(QStringLiteral("Cancelled")), qPrintable(log()));
    QCOMPARE(m_prompt->text(), MassPrompt);
    QCOMPARE(m_dialog->focusWidget(), m_answer);
    QVERIFY(waitForPrompt(MassPrompt));
    QVERIFY2(log().contains(QStringLiteral("4 kg reads 6.4 kg.")), qPrintable(log()));
    // A held Return repeats: the repeat answers nothing.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QApplication::sendEvent(m_answer, &repeat);
    QCOMPARE(m_prompt->text(), MassPrompt);
    // An empty line ends the loads; the same press must not answer the
    // question it raises (it reached the default button, "Send").
    QTest::keyClick(m_answer, Qt::Key_Return);
    QCOMPARE(m_prompt->text(), ConfirmPrompt);
    QVERIFY(!m_answer->isReadOnly());
}

void CalibrationFacesTest::answersEachPromptWithItsOwnKeyPress_data()
{
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("Enter declines") << QString() << false << "Not sent: SV02 stays 2.";
    QTest::newRow("y sends") << "y" << true << "As left: 4 kg reads 4 kg, error 0 kg.";
}

void CalibrationFacesTest::answersEachPromptWithItsOwnKeyPress()
{
    QFETCH(QString, confirmation);
    QFETCH(bool, sent);
    QFETCH(QString, outcome);
    answerUpToConfirm();
    if (QTest::currentTestFailed())
        return;
    typeAnswer(confirmation);
    QTRY_VERIFY_WITH_TIMEOUT(m_prompt->text() == QStringLiteral("Calibrated.") ||
                                 m_prompt->text() == QStringLiteral("Not calibrated."),
                             LongWaitMs);
    QVERIFY2(log().contains(outcome), qPrintable(log()));
    QCOMPARE(m_peer->count(QStringLiteral("SV02=1.25")), sent ? 1 : 0);
    QCOMPARE(m_scale.factor, sent ? 1.25 : 2.0);
}

// "OK" at an empty mass line ends the loads and becomes "Send" under the
// mouse: a double-click's second click must not send the factor.
void CalibrationFacesTest::aDoubleClickOnOkIsNoYes()
{
    answerOneLoad();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(waitForPrompt(MassPrompt));
    QVERIFY2(log().contains(QStringLiteral("4 kg reads 6.4 kg.")), qPrintable(log()));
    auto *answerButton = child<QPushButton>("cmdCalAnswer");
    QTest::mouseClick(answerButton, Qt::LeftButton);
    QCOMPARE(m_prompt->text(), ConfirmPrompt);
    QTest::mouseClick(answerButton, Qt::LeftButton);
    // Still asking: the second click answered nothing.
    QCOMPARE(m_prompt->text(), ConfirmPrompt);
    QVERIFY(!m_answer->isReadOnly());
    QVERIFY2(!log().contains(QStringLiteral("SV02=1.25")), qPrintable(log()));
    // A yes given at the question itself still sends it.
    typeAnswer(QStringLiteral("y"));
    QTRY_COMPARE_WITH_TIMEOUT(m_prompt->text(), QStringLiteral("Calibrated."), LongWaitMs);
    QCOMPARE(m_peer->count(QStringLiteral("SV02=1.25")), 1);
}

void CalibrationFacesTest::reportsAFactorNotVerified_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<bool>("putBack");
    QTest::addColumn<QString>("cause");
    QTest::newRow("Cancel, put back") << "cancel" << true << "Cancelled after SV02=1.25 was sent.";
    QTest::newRow("ERR, kept") << "fault" << false
                               << "answered \"ERR: no load cell\" instead of a weight.";
    QTest::newRow("silence, kept") << "silence" << false << "The controller stopped answering";
    QTest::newRow("cable pulled, plugged in, put back")
        << "unplug" << true << "The controller can no longer be reached";
}

// Between sending the factor and checking it as left: the report and the
// dialog say the factor went out unchecked, with both factors, and the old
// one can be put back (sent, and read back).
void CalibrationFacesTest::reportsAFactorNotVerified()
{
    QFETCH(QString, stop);
    QFETCH(bool, putBack);
    QFETCH(QString, cause);
    if (stop == QLatin1String("fault"))
        m_scale.pollsAfterNewFactor = BenchScale::Polls::Faults;
    else if (stop == QLatin1String("silence"))
        m_scale.pollsAfterNewFactor = BenchScale::Polls::Nothing;
    answerUpToConfirm();
    if (QTest::currentTestFailed())
        return;
    typeAnswer(QStringLiteral("y"));
    QVERIFY(m_peer->waitFor(QStringLiteral("SV02=1.25"), 1, LongWaitMs));
    if (stop == QLatin1String("cancel"))
        QTest::mouseClick(child<QPushButton>("cmdCalCancel"), Qt::LeftButton);
    else if (stop == QLatin1String("unplug"))
        m_peer->unplug();

    QVERIFY(waitForPrompt(RestorePrompt));
    QVERIFY2(log().contains(cause) && log().contains(NotVerified), qPrintable(log()));
    QList<QByteArray> rows = reportRows();
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows[1].endsWith(",point,4,6.4,2,1.25\r"), rows[1].constData());
    QVERIFY2(rows[2].endsWith(",\"factor sent, not verified\",,,2,1.25\r"), rows[2].constData());

    if (stop == QLatin1String("unplug"))
        QVERIFY(m_peer->plugIn(linkPath()));
    typeAnswer(putBack ? QStringLiteral("y") : QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_prompt->text(), QStringLiteral("Not calibrated."), LongWaitMs);
    QCOMPARE(m_scale.factor, putBack ? 2.0 : 1.25);
    rows = reportRows();
    if (putBack) {
        QVERIFY2(log().contains(QStringLiteral("The controller holds SV02=2 again.")),
                 qPrintable(log()));
        QVERIFY2(lastLine().startsWith(QStringLiteral("The old SV02=2 is back in place. ")) &&
                     lastLine().contains(cause),
                 qPrintable(log()));
        QCOMPARE(rows.size(), 4);
        QVERIFY2(rows[3].endsWith(",restored,,,2,1.25\r"), rows[3].constData());
    } else {
        QVERIFY2(lastLine().startsWith(NotVerified + QLatin1Char(' ')) &&
                     lastLine().contains(cause),
                 qPrintable(log()));
        QCOMPARE(rows.size(), 3);
    }
}

// The window closing (the program told to end) takes the dialog with it
// while the factor is out: the report still says so.
void CalibrationFacesTest::reportsItWhenTheDialogGoes()
{
    m_scale.pollsAfterNewFactor = BenchScale::Polls::Nothing;
    answerUpToConfirm();
    if (QTest::currentTestFailed())
        return;
    typeAnswer(QStringLiteral("y"));
    QVERIFY(m_peer->waitFor(QStringLiteral("SV02?"), 2, LongWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("The controller holds SV02=1.25.")),
                             LongWaitMs);
    m_dialog.reset();
    const QList<QByteArray> rows = reportRows();
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows[2].endsWith(",\"factor sent, not verified\",,,2,1.25\r"), rows[2].constData());
}

// `kivora --calibrate` with a terminal for its input: answers read as typed,
// the factor sent and then not seen, and put back on a "y".
void CalibrationFacesTest::putsTheOldFactorBackFromATerminal()
{
    if (qEnvironmentVariableIsEmpty("KIVORA_PROGRAM"))
        QSKIP("KIVORA_PROGRAM is not set (the test runner sets it)");
    QVERIFY(QFile::link(qEnvironmentVariable("KIVORA_PROGRAM"),
                        m_dir->filePath(QStringLiteral("kivora"))));
    PseudoTerminal terminal;
    QVERIFY2(terminal.open(), qPrintable(terminal.errorString()));
    m_scale.pollsAfterNewFactor = BenchScale::Polls::Nothing;

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(m_dir->path());
    program.setStandardInputFile(terminal.devicePath());
    program.start(m_dir->filePath(QStringLiteral("kivora")), {QStringLiteral("--calibrate")});
    QString out;
    QString err;
    const auto waitFor = [&](const QString &text, int times = 1) {
        return QTest::qWaitFor(
            [&] {
                out += QString::fromLocal8Bit(program.readAllStandardOutput());
                return out.count(text) >= times;
            },
            LongWaitMs);
    };
    const auto transcript = [&] {
        out += QString::fromLocal8Bit(program.readAllStandardOutput());
        err += QString::fromLocal8Bit(program.readAllStandardError());
        return (out + QStringLiteral("\n--\n") + err).toLocal8Bit();
    };

    QVERIFY2(waitFor(EmptyPrompt), transcript().constData());
    terminal.write("\n");
    QVERIFY2(waitFor(MassPrompt), transcript().constData());
    m_scale.loadKg = 4;
    terminal.write("4\n");
    QVERIFY2(waitFor(MassPrompt, 2), transcript().constData());
    terminal.write("\n");
    QVERIFY2(waitFor(ConfirmPrompt), transcript().constData());
    terminal.write("y\n");
    QVERIFY2(waitFor(RestorePrompt), transcript().constData());
    QVERIFY2(out.contains(NotVerified), transcript().constData());
    terminal.write("y\n");
    QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, LongWaitMs);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(transcript().contains("The controller holds SV02=2 again.\n"),
             transcript().constData());
    QVERIFY2(err.startsWith(QStringLiteral("The old SV02=2 is back in place. ")),
             transcript().constData());
    QCOMPARE(m_scale.factor, 2.0);
}

QTEST_MAIN(CalibrationFacesTest)
#include "tst_calibrationfaces.moc"
