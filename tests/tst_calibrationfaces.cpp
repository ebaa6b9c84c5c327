// The calibration's two faces against a scripted controller on a
// pseudo-terminal: the dialog's steps driven by real clicks and key presses,
// runs that stop after the new factor went out, and `kivora --calibrate`
// answered through a terminal. The scale reads 1.6 times each load until SV02
// goes from 2 to 1.25, as the firmware's calibration test sets it up.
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
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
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
// and SV02 scaling the weight. A moving load swings by 0.5 kg from poll to
// poll. Once SV02 has changed, polls may get faults or nothing, as a
// controller failing just then would.
struct BenchScale {
    enum class Polls { Weights, Faults, Nothing };
    double loadKg = 0;
    double factor = 2;
    double taredKg = 0;
    bool moving = false;
    int polls = 0;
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
        const Polls answer = factor == 2 ? Polls::Weights : pollsAfterNewFactor;
        if (answer == Polls::Faults)
            return "ERR: no load cell\r\n";
        if (answer == Polls::Nothing)
            return {};
        const double swing = moving && ++polls % 2 ? 0.5 : 0;
        return "PV01=" + QByteArray::number((loadKg + swing - taredKg) * 0.8 * factor, 'f', 3) +
               "\r\n";
    }
};

} // namespace

class CalibrationFacesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void movesBetweenTheSteps_data();
    void movesBetweenTheSteps();
    void zeroesOnceTheWeightIsStable();
    void refusesAMassBesideTheField_data();
    void refusesAMassBesideTheField();
    void refusesAFitUntilTheLoadsAreMended();
    void enterNeverSendsFromAnEarlierStep();
    void closesAtOnceBeforeSending_data();
    void closesAtOnceBeforeSending();
    void reportsAFactorNotVerified_data();
    void reportsAFactorNotVerified();
    void reportsItWhenTheDialogGoes();
    void putsTheOldFactorBackFromATerminal();

private:
    QString linkPath() const { return m_dir->filePath(QStringLiteral("ports/com1")); }
    void openDialog();
    void click(const char *name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
    bool waitForEnabled(const char *name)
    {
        return QTest::qWaitFor([&] { return child<QPushButton>(name)->isEnabled(); }, LongWaitMs);
    }
    bool waitForStep(CalibrationDialog::Step step)
    {
        return QTest::qWaitFor([&] { return m_dialog->step() == step; }, LongWaitMs);
    }
    int loads() const { return child<QTableWidget>("tblCalLoads")->rowCount(); }
    QString text(const char *label) const { return child<QLabel>(label)->text(); }
    // Opened, zeroed with the mouse: the loads are asked for.
    void zero();
    // A load put on the scale, its mass typed and "Add load" clicked; waits
    // until its row is in the table.
    void addLoad(double onScaleKg, const QString &typed);
    // Zero and one load of 4 kg; "Next" shows the factor, and "Send" is ready.
    void upToSend();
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
}

void CalibrationFacesTest::zero()
{
    openDialog();
    QVERIFY(waitForEnabled("cmdCalZero"));
    click("cmdCalZero");
    QVERIFY(waitForStep(CalibrationDialog::LoadsStep));
}

void CalibrationFacesTest::addLoad(double onScaleKg, const QString &typed)
{
    const int before = loads();
    m_scale.loadKg = onScaleKg;
    QTest::keyClicks(child<QLineEdit>("txtCalMass"), typed);
    click("cmdCalAdd");
    QTRY_COMPARE_WITH_TIMEOUT(loads(), before + 1, LongWaitMs);
}

void CalibrationFacesTest::upToSend()
{
    zero();
    if (QTest::currentTestFailed())
        return;
    addLoad(4, QStringLiteral("4"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(waitForEnabled("cmdCalNext"));
    click("cmdCalNext");
    QCOMPARE(m_dialog->step(), CalibrationDialog::FactorStep);
    QCOMPARE(text("lblCalFactors"), QStringLiteral("Old factor: 2  New factor: 1.25"));
    QVERIFY(waitForEnabled("cmdCalSend"));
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

void CalibrationFacesTest::movesBetweenTheSteps_data()
{
    // Steps: zero, load MASS@KG (put on, then added), refuse MASS, back,
    // next, remove INDEX, and load MASS@KG twice (the second while it settles).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("prompt"); // the one open at the end
    QTest::addColumn<QList<double>>("masses");
    QTest::addColumn<int>("tares");
    QTest::newRow("next needs a zero")
        << QStringList{"next"} << int(Calibration::Prompt::EmptyScale) << QList<double>{} << 0;
    QTest::newRow("next needs a load")
        << QStringList{"zero", "next"} << int(Calibration::Prompt::Mass) << QList<double>{} << 1;
    QTest::newRow("back to the zero keeps it and the loads")
        << QStringList{"zero", "load 4@4", "back", "next"} << int(Calibration::Prompt::Mass)
        << QList<double>{4} << 1;
    QTest::newRow("zeroing again keeps the loads")
        << QStringList{"zero", "load 4@4", "back", "zero"} << int(Calibration::Prompt::Mass)
        << QList<double>{4} << 2;
    QTest::newRow("back from the factor")
        << QStringList{"zero", "load 4@4", "next", "back"} << int(Calibration::Prompt::Mass)
        << QList<double>{4} << 1;
    QTest::newRow("a refused mass, then one taken")
        << QStringList{"zero", "refuse ", "refuse 12.5", "load 4@4"}
        << int(Calibration::Prompt::Mass) << QList<double>{4} << 1;
    QTest::newRow("a refused fit leaves the loads open")
        << QStringList{"zero", "load 4@4", "load 8@8", "load 5@4",
                       "next", "remove 2", "remove 7", "next"}
        << int(Calibration::Prompt::Confirm) << QList<double>{4, 8} << 1;
    QTest::newRow("a load while one settles is not taken")
        << QStringList{"zero", "load twice 4@4"} << int(Calibration::Prompt::Mass)
        << QList<double>{4} << 1;
}

// The calibration's own moves for the dialog, apart from the dialog: each
// takes effect only at the prompt it belongs to.
void CalibrationFacesTest::movesBetweenTheSteps()
{
    QFETCH(QStringList, steps);
    QFETCH(int, prompt);
    QFETCH(QList<double>, masses);
    QFETCH(int, tares);
    m_session = std::make_unique<session::ScaleSession>();
    m_session->startSearch();
    Calibration calibration(*m_session);
    std::optional<Calibration::Prompt> open;
    connect(&calibration, &Calibration::prompted, this,
            [&](Calibration::Prompt asked) { open = asked; });
    QSignalSpy refusals(&calibration, &Calibration::massRefused);
    QSignalSpy fits(&calibration, &Calibration::fitted);
    calibration.start();
    QTRY_VERIFY_WITH_TIMEOUT(open == Calibration::Prompt::EmptyScale, LongWaitMs);
    const auto waitFor = [&](Calibration::Prompt asked) {
        return QTest::qWaitFor([&] { return open == asked; }, LongWaitMs);
    };
    for (const QString &step : steps) {
        const QString argument = step.section(QLatin1Char(' '), -1);
        if (step == QLatin1String("zero")) {
            open.reset();
            calibration.answer({});
            QVERIFY(waitFor(Calibration::Prompt::Mass));
        } else if (step.startsWith(QLatin1String("load"))) {
            const int before = int(calibration.points().size());
            m_scale.loadKg = argument.section(QLatin1Char('@'), 1).toDouble();
            open.reset();
            calibration.addLoad(argument.section(QLatin1Char('@'), 0, 0));
            if (step.contains(QLatin1String("twice")))
                calibration.addLoad(argument.section(QLatin1Char('@'), 0, 0));
            QVERIFY(waitFor(Calibration::Prompt::Mass));
            QCOMPARE(calibration.points().size(), before + 1);
        } else if (step.startsWith(QLatin1String("refuse"))) {
            const int before = int(refusals.size());
            calibration.addLoad(argument);
            QCOMPARE(refusals.size(), before + 1);
        } else if (step == QLatin1String("back")) {
            calibration.back();
        } else if (step == QLatin1String("next")) {
            calibration.next();
        } else if (step.startsWith(QLatin1String("remove"))) {
            calibration.removeLoad(argument.toInt());
        }
    }
    QCOMPARE(int(open.value_or(Calibration::Prompt(-1))), prompt);
    QList<double> held;
    for (const calibration::CalibrationPoint &point : calibration.points())
        held.append(point.massKg);
    QCOMPARE(held, masses);
    QCOMPARE(m_peer->count(QStringLiteral("TARE")), tares);
    if (steps.contains(QStringLiteral("load 5@4"))) {
        // The refused fit named the load that does not fit.
        QVERIFY(fits.size() == 2);
        const auto refused = fits.first().first().value<calibration::Fit>();
        QVERIFY(!refused.factor);
        QCOMPARE(refused.misfit, 2);
    }
    QCOMPARE(m_peer->count(QStringLiteral("SV02=1.25")), 0);
    calibration.cancel();
}

// "Zero" waits for the weight to settle, as the terminal's Enter does; the
// live weight above the steps says whether it has, in large digits.
void CalibrationFacesTest::zeroesOnceTheWeightIsStable()
{
    m_scale.moving = true;
    m_scale.loadKg = 1;
    openDialog();
    auto *zeroButton = child<QPushButton>("cmdCalZero");
    QTRY_COMPARE_WITH_TIMEOUT(text("lblCalStable"), QStringLiteral("in motion"), LongWaitMs);
    QCOMPARE(text("lblCalZeroWait"), QStringLiteral("Waiting for a stable weight..."));
    QVERIFY(!zeroButton->isEnabled());
    QTest::keyClick(m_dialog.get(), Qt::Key_Return);
    QVERIFY(!child<QProgressBar>("prgCalSettle")->isVisible());
    const int textHeight = QFontMetrics(m_dialog->font()).height();
    QVERIFY(QFontMetrics(child<QLabel>("lblCalWeight")->font()).height() >= 2 * textHeight);

    m_scale.moving = false;
    QVERIFY(waitForEnabled("cmdCalZero"));
    QCOMPARE(text("lblCalStable"), QStringLiteral("stable"));
    QCOMPARE(text("lblCalWeight"), QStringLiteral("1.6"));
    QVERIFY(!child<QPushButton>("cmdCalNext")->isEnabled());
    click("cmdCalZero");
    QVERIFY(waitForStep(CalibrationDialog::LoadsStep));
    QCOMPARE(m_peer->count(QStringLiteral("TARE")), 1);
    QVERIFY2(text("lblCalZero").startsWith(QStringLiteral("Zero: the empty scale reads 0 kg")) &&
                 text("lblCalZero").endsWith(QStringLiteral("passed.")),
             qPrintable(text("lblCalZero")));

    // Back to the zero with a load kept; "Next" keeps the zero set.
    addLoad(5, QStringLiteral("4"));
    click("cmdCalBack");
    QCOMPARE(m_dialog->step(), CalibrationDialog::ZeroStep);
    QVERIFY(waitForEnabled("cmdCalNext"));
    click("cmdCalNext");
    QCOMPARE(m_dialog->step(), CalibrationDialog::LoadsStep);
    QCOMPARE(loads(), 1);
    QCOMPARE(m_peer->count(QStringLiteral("TARE")), 1);
}

void CalibrationFacesTest::refusesAMassBesideTheField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byEnter");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty, Enter") << "" << true << "Type the load's mass in kg";
    QTest::newRow("empty, clicked") << "" << false << "Type the load's mass in kg";
    QTest::newRow("a word") << "abc" << true << "\"abc\" is not a number";
    QTest::newRow("zero") << "0" << false << "The mass must be greater than 0 kg.";
    QTest::newRow("past 120 % of SV01") << "12.5" << true << "The mass must be at most 12 kg";
}

// A refused mass says why beside the field, adds nothing and waits for no
// load; the next mass is taken as usual.
void CalibrationFacesTest::refusesAMassBesideTheField()
{
    QFETCH(QString, typed);
    QFETCH(bool, byEnter);
    QFETCH(QString, reason);
    zero();
    if (QTest::currentTestFailed())
        return;
    auto *mass = child<QLineEdit>("txtCalMass");
    QTest::keyClicks(mass, typed);
    const int polls = m_peer->count(QStringLiteral("PV01?"));
    if (byEnter)
        QTest::keyClick(mass, Qt::Key_Return);
    else
        click("cmdCalAdd");
    QVERIFY2(text("lblCalMassRefusal").contains(reason), qPrintable(text("lblCalMassRefusal")));
    QVERIFY(child<QPushButton>("cmdCalAdd")->isEnabled());
    QVERIFY(!child<QProgressBar>("prgCalSettle")->isVisible());
    QVERIFY(m_peer->waitFor(QStringLiteral("PV01?"), polls + 6, LongWaitMs));
    QCOMPARE(loads(), 0);
    QVERIFY(!child<QPushButton>("cmdCalNext")->isEnabled());

    mass->clear();
    addLoad(4, QStringLiteral("4"));
    QVERIFY(text("lblCalMassRefusal").isEmpty());
    const auto *table = child<QTableWidget>("tblCalLoads");
    const QStringList row{table->item(0, 0)->text(), table->item(0, 1)->text(),
                          table->item(0, 2)->text(), table->item(0, 3)->text()};
    QCOMPARE(row, (QStringList{"4", "6.4", "+2.4", "+60.00 %"}));
}

// Loads that disagree give no factor: the one that does not fit is named,
// "Send" stays disabled, and Back and Remove mend the loads.
void CalibrationFacesTest::refusesAFitUntilTheLoadsAreMended()
{
    zero();
    if (QTest::currentTestFailed())
        return;
    addLoad(4, QStringLiteral("4"));
    addLoad(8, QStringLiteral("8"));
    addLoad(4, QStringLiteral("5")); // the 4 kg load's mass mistyped
    click("cmdCalNext");
    QCOMPARE(m_dialog->step(), CalibrationDialog::FactorStep);
    QVERIFY2(text("lblCalFitRefusal").contains(QStringLiteral("the 5 kg load would read")),
             qPrintable(text("lblCalFitRefusal")));
    QCOMPARE(text("lblCalFactors"), QStringLiteral("Old factor: 2  New factor: none"));
    QVERIFY(!child<QPushButton>("cmdCalSend")->isEnabled());
    QTest::keyClick(m_dialog.get(), Qt::Key_Return);
    QCOMPARE(m_dialog->step(), CalibrationDialog::FactorStep);

    click("cmdCalBack");
    QCOMPARE(m_dialog->step(), CalibrationDialog::LoadsStep);
    QCOMPARE(loads(), 3);
    auto *table = child<QTableWidget>("tblCalLoads");
    QVERIFY(!child<QPushButton>("cmdCalRemove")->isEnabled());
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualItemRect(table->item(2, 0)).center());
    click("cmdCalRemove");
    QCOMPARE(loads(), 2);
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("8"));
    click("cmdCalNext");
    QVERIFY(text("lblCalFitRefusal").isEmpty());
    QCOMPARE(text("lblCalFactors"), QStringLiteral("Old factor: 2  New factor: 1.25"));
    // The check reads the last load kept, which goes back on.
    QVERIFY2(text("lblCalLeave").contains(QStringLiteral("the 8 kg load again")),
             qPrintable(text("lblCalLeave")));
    m_scale.loadKg = 8;
    QVERIFY(waitForEnabled("cmdCalSend"));
    click("cmdCalSend");
    QTRY_COMPARE_WITH_TIMEOUT(text("lblCalVerdict"), QStringLiteral("Passed"), LongWaitMs);
    QCOMPARE(m_peer->count(QStringLiteral("SV02=1.25")), 1);
    const QList<QByteArray> rows = reportRows();
    QCOMPARE(rows.size(), 4);
    QVERIFY2(rows[2].endsWith(",point,8,12.8,2,1.25\r"), rows[2].constData());
    QVERIFY2(rows[3].endsWith(",as-left,8,8,2,1.25\r"), rows[3].constData());
}

// Enter presses the shown step's main button once it is enabled, and never a
// button of a step that came up after the press was meant.
void CalibrationFacesTest::enterNeverSendsFromAnEarlierStep()
{
    zero();
    if (QTest::currentTestFailed())
        return;
    auto *mass = child<QLineEdit>("txtCalMass");
    auto *next = child<QPushButton>("cmdCalNext");
    // Enter in the mass field is "Add load"; while the load settles, Enter
    // and the buttons do nothing.
    m_scale.loadKg = 4;
    QTest::keyClicks(mass, QStringLiteral("4"));
    QTest::keyClick(mass, Qt::Key_Return);
    QVERIFY(!child<QPushButton>("cmdCalAdd")->isEnabled());
    QVERIFY(!next->isEnabled());
    QTest::keyClick(mass, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(loads(), 1, LongWaitMs);
    QVERIFY(text("lblCalMassRefusal").isEmpty());

    // Enter on "Next" is still "Add load": the loads are not ended by it.
    next->setFocus();
    QTest::keyClick(next, Qt::Key_Return);
    QCOMPARE(m_dialog->step(), CalibrationDialog::LoadsStep);
    QVERIFY(!text("lblCalMassRefusal").isEmpty());

    // A double-click on "Next" and an Enter right after it: the factor is
    // shown and nothing is sent.
    QTest::mouseClick(next, Qt::LeftButton);
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(m_dialog->step(), CalibrationDialog::FactorStep);
    auto *send = child<QPushButton>("cmdCalSend");
    QTest::mouseClick(send, Qt::LeftButton);
    QTest::keyClick(m_dialog.get(), Qt::Key_Return);
    QCOMPARE(m_dialog->step(), CalibrationDialog::FactorStep);
    QCOMPARE(m_peer->count(QStringLiteral("SV02=1.25")), 0);

    // Once "Send" is enabled a held Enter's repeats do nothing; a fresh one sends.
    QVERIFY(waitForEnabled("cmdCalSend"));
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QApplication::sendEvent(m_dialog.get(), &repeat);
    QCOMPARE(m_dialog->step(), CalibrationDialog::FactorStep);
    QTest::keyClick(m_dialog.get(), Qt::Key_Return);
    QCOMPARE(m_dialog->step(), CalibrationDialog::CheckStep);
    QTRY_COMPARE_WITH_TIMEOUT(text("lblCalVerdict"), QStringLiteral("Passed"), LongWaitMs);
    QCOMPARE(m_peer->count(QStringLiteral("SV02=1.25")), 1);
    // The calibration has ended: Enter is "Close".
    QCOMPARE(child<QPushButton>("cmdCalCancel")->text(), QStringLiteral("Close"));
    QTest::keyClick(m_dialog.get(), Qt::Key_Return);
    QVERIFY(!m_dialog->isVisible());
}

void CalibrationFacesTest::closesAtOnceBeforeSending_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("byEsc");
    QTest::newRow("zero, Cancel") << int(CalibrationDialog::ZeroStep) << false;
    QTest::newRow("loads, Esc") << int(CalibrationDialog::LoadsStep) << true;
    QTest::newRow("factor, Cancel") << int(CalibrationDialog::FactorStep) << false;
    QTest::newRow("factor, Esc") << int(CalibrationDialog::FactorStep) << true;
}

// Nothing but the tare has gone out: Cancel or Esc close the dialog at once,
// with SV02 untouched and no report.
void CalibrationFacesTest::closesAtOnceBeforeSending()
{
    QFETCH(int, step);
    QFETCH(bool, byEsc);
    if (step == CalibrationDialog::ZeroStep)
        openDialog();
    else if (step == CalibrationDialog::LoadsStep)
        zero();
    else
        upToSend();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(int(m_dialog->step()), step);
    if (byEsc)
        QTest::keyClick(m_dialog.get(), Qt::Key_Escape);
    else
        click("cmdCalCancel");
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(m_session->state(), session::ScaleSession::State::Connected);
    QCOMPARE(m_peer->count(QStringLiteral("SV02=1.25")), 0);
    QVERIFY(reportRows().isEmpty());
}

void CalibrationFacesTest::reportsAFactorNotVerified_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<bool>("putBack");
    QTest::addColumn<QString>("cause");
    QTest::newRow("Cancel, put back") << "cancel" << true << "Cancelled after SV02=1.25 was sent.";
    QTest::newRow("Esc, closed") << "escape" << false << "Cancelled after SV02=1.25 was sent.";
    QTest::newRow("ERR, kept") << "fault" << false
                               << "answered \"ERR: no load cell\" instead of a weight.";
    QTest::newRow("silence, kept") << "silence" << false << "The controller stopped answering";
    QTest::newRow("cable pulled, plugged in, put back")
        << "unplug" << true << "The controller can no longer be reached";
}

// Between sending the factor and checking it as left: the report and the
// dialog say the factor went out unchecked, with both factors, and the old
// one can be put back (sent, and read back); "Close" leaves it.
void CalibrationFacesTest::reportsAFactorNotVerified()
{
    QFETCH(QString, stop);
    QFETCH(bool, putBack);
    QFETCH(QString, cause);
    if (stop == QLatin1String("fault"))
        m_scale.pollsAfterNewFactor = BenchScale::Polls::Faults;
    else if (stop == QLatin1String("silence"))
        m_scale.pollsAfterNewFactor = BenchScale::Polls::Nothing;
    upToSend();
    if (QTest::currentTestFailed())
        return;
    click("cmdCalSend");
    QVERIFY(m_peer->waitFor(QStringLiteral("SV02=1.25"), 1, LongWaitMs));
    if (stop == QLatin1String("cancel"))
        click("cmdCalCancel");
    else if (stop == QLatin1String("escape"))
        QTest::keyClick(m_dialog.get(), Qt::Key_Escape);
    else if (stop == QLatin1String("unplug"))
        m_peer->unplug();

    auto *restore = child<QPushButton>("cmdCalRestore");
    QTRY_VERIFY_WITH_TIMEOUT(restore->isVisible() && restore->isEnabled(), LongWaitMs);
    QVERIFY(m_dialog->isVisible());
    QCOMPARE(restore->text(), QStringLiteral("Put the old factor back"));
    QVERIFY2(text("lblCalRestore").contains(QStringLiteral("Put the old factor back (SV02=2)")),
             qPrintable(text("lblCalRestore")));
    QCOMPARE(child<QPushButton>("cmdCalCancel")->text(), QStringLiteral("Close"));
    QCOMPARE(text("lblCalVerdict"), QStringLiteral("Not verified"));
    QVERIFY2(text("lblCalCheck").contains(cause) && text("lblCalCheck").contains(NotVerified),
             qPrintable(text("lblCalCheck")));
    QList<QByteArray> rows = reportRows();
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows[1].endsWith(",point,4,6.4,2,1.25\r"), rows[1].constData());
    QVERIFY2(rows[2].endsWith(",\"factor sent, not verified\",,,2,1.25\r"), rows[2].constData());
    // Enter is no answer to this question.
    QTest::keyClick(m_dialog.get(), Qt::Key_Return);
    QVERIFY(restore->isVisible());

    if (stop == QLatin1String("unplug"))
        QVERIFY(m_peer->plugIn(linkPath()));
    if (!putBack) {
        click("cmdCalCancel");
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(m_scale.factor, 1.25);
        QCOMPARE(reportRows().size(), 3);
        return;
    }
    click("cmdCalRestore");
    QTRY_COMPARE_WITH_TIMEOUT(child<QPushButton>("cmdCalCancel")->isEnabled() &&
                                  !restore->isVisible() &&
                                  text("lblCalCheck").contains(QStringLiteral("is back in place")),
                              true, LongWaitMs);
    QVERIFY2(text("lblCalCheck").contains(QStringLiteral("The controller holds SV02=2 again.")),
             qPrintable(text("lblCalCheck")));
    QCOMPARE(text("lblCalVerdict"), QStringLiteral("Not calibrated"));
    QCOMPARE(m_scale.factor, 2.0);
    rows = reportRows();
    QCOMPARE(rows.size(), 4);
    QVERIFY2(rows[3].endsWith(",restored,,,2,1.25\r"), rows[3].constData());
    click("cmdCalCancel");
    QVERIFY(!m_dialog->isVisible());
}

// The window closing (the program told to end) takes the dialog with it
// while the factor is out: the report still says so.
void CalibrationFacesTest::reportsItWhenTheDialogGoes()
{
    m_scale.pollsAfterNewFactor = BenchScale::Polls::Nothing;
    upToSend();
    if (QTest::currentTestFailed())
        return;
    click("cmdCalSend");
    QVERIFY(m_peer->waitFor(QStringLiteral("SV02?"), 2, LongWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(
        text("lblCalCheck").contains(QStringLiteral("The controller holds SV02=1.25.")),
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
