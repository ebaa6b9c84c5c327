#include "ControllerPeer.h"
#include "LinkTrace.h"
#include "ScriptedScale.h"
#include "SimProcess.h"
#include "config/ConfigFile.h"
#include "control/ConnectionCycle.h"
#include "platform/FileDialogs.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramLocation.h"
#include "platform/SerialControl.h"
#include "platform/SerialDevices.h"
#include "session/ScaleSession.h"
#include "text/NumberText.h"
#include "window/Look.h"
#include "window/MainWindow.h"
#include "window/StatusLine.h"
#include "window/TrendWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <cmath>
#include <optional>

using platform::MessageAnswer;
using platform::MessageRequest;

// A paced command leaves at least the link's pause after the one before it.
// Each is timed as it leaves (LinkTrace): the allowance is for the few
// statements between the start of its pause and its time being taken.
constexpr double PacedMs = devicelink::DeviceLink::PauseMs - 10;

static const QByteArray DefaultFile =
    "1,\"9600\",2\r\n\"Weight1(g-Kg-T):\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n";

class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsWithDefaultsAndSearches();
    void findsTheControllerAndPolls_data();
    void findsTheControllerAndPolls();
    void showsEachLine_data();
    void showsEachLine();
    void loadsOrFallsBack_data();
    void loadsOrFallsBack();
    void setStopsPollingAndReadFillsTheFields();
    void sendConvertsOrRefuses_data();
    void sendConvertsOrRefuses();
    void saveWritesTheFileAndRestarts_data();
    void saveWritesTheFileAndRestarts();
    void saveRefusesBadFields();
    void saveFailureKeepsFileAndPanel();
    void portFailuresRepeatEachProbe_data();
    void portFailuresRepeatEachProbe();
    void recoversWhenTheCableComesBack();
    void faultAnswersMarkTheWeightStale();
    void portLostDuringSendIsAPortFailure();
    void closingAsksFirst();
    void closingDuringACommandPause();
    void helpPanelOpensAndCloses();
    void panelsKeepTheCoveredButtonsOutOfReach();
    void numbersInTheFieldsReadBack_data();
    void numbersInTheFieldsReadBack();
    void clicksDuringAPauseAreCarriedOut();
    void disabledElementsLookDisabled();
    void recordsTrendsAndCopiesTheWeight();
    void showsTheWeighingStatus_data();
    void showsTheWeighingStatus();
    void rangeGivesWayToTheNumberAndStaleHidesTheStatus();
    void refusedTareLeavesTheWeightLive();
    void refusalHoldsTheStatusLineAgainstRoutineLines_data();
    void refusalHoldsTheStatusLineAgainstRoutineLines();
    void pollTickIsDrawnWithItsReply();
    void weighingSetValuesOnlyWithAStatusController_data();
    void weighingSetValuesOnlyWithAStatusController();
    void onePerWeighingIsAChoiceInTheWindow();
    void worksWithTheVirtualController();
    void showsTheStatusOfALoadPlayedByTheVirtualController();
    void portDialogLinksADeviceFromTheList();
    void portDialogLinksAnotherDeviceOrRefusesIt();
    void portDialogSaysWhyALinkCannotBeMade();

private:
    MainWindow &makeWindow();
    void writeIni(const QByteArray &contents);
    QByteArray readIni() const;
    void plugInController();
    bool waitForPolling(int timeoutMs = 6000)
    {
        return m_peer->waitForAnother(QStringLiteral("PV01?"), timeoutMs);
    }
    template <class T> T *child(const QString &name)
    {
        T *found = m_window->findChild<T *>(name);
        if (!found)
            qFatal("no element %s", qPrintable(name));
        return found;
    }
    QLabel *status() { return child<QLabel>(QStringLiteral("lblStatus")); }
    QColor statusColor() { return status()->palette().color(QPalette::Window); }
    QLineEdit *box(const QString &name) { return child<QLineEdit>(name); }
    QColor weightColor()
    {
        return child<QLabel>("lblTemp(1)")->palette().color(QPalette::WindowText);
    }
    QPushButton *button(const QString &name) { return child<QPushButton>(name); }
    // The weight's context menu as shown: each action's text, "[x]" after a
    // checked one.
    QStringList weightMenu();
    QStringList commandsSent() const
    {
        QStringList sent;
        for (const auto &c : m_peer->commands())
            if (c.text != QLatin1String("PV01?") && c.text != QLatin1String("ST01?"))
                sent << c.text;
        return sent;
    }

    // The serial devices the window is shown: the links in a folder of the
    // test's own, each named as its description (Qt lists no pseudo-terminals).
    QString useTestDevices();
    // Opens the settings panel and, with "Port…", the port's dialog.
    QDialog *openPortDialog();
    QDialog *portDialog() { return m_window->findChild<QDialog *>(QStringLiteral("frmPort")); }
    template <class T> T *inPortDialog(const char *name)
    {
        T *found = portDialog() ? portDialog()->findChild<T *>(QLatin1String(name)) : nullptr;
        if (!found)
            qFatal("no element %s in the port dialog", name);
        return found;
    }
    // The device list's row for a device, by its path.
    QTreeWidgetItem *deviceRow(const QString &path)
    {
        const auto rows =
            inPortDialog<QTreeWidget>("lstDevices")->findItems(path, Qt::MatchExactly);
        return rows.isEmpty() ? nullptr : rows.first();
    }
    QString linkOf(int port) const
    {
        return QFileInfo(m_dir->filePath(QStringLiteral("ports/com%1").arg(port))).symLinkTarget();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ControllerPeer> m_peer;
    std::unique_ptr<MainWindow> m_window;
    QList<MessageRequest> m_messages;
    QList<MessageAnswer> m_answers; // answered in order; Yes/Ok when empty
};

void WindowTest::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Closing the window must not end the test run.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::setMessageBoxHook([this](const MessageRequest &request) {
        m_messages << request;
        if (!m_answers.isEmpty())
            return m_answers.takeFirst();
        return request.icon == platform::MessageIcon::Question ? MessageAnswer::Yes
                                                               : MessageAnswer::Ok;
    });
}

void WindowTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("ports")));
    platform::ProgramLocation::set(m_dir->path(), QStringLiteral("kivora-test"));
    m_peer = std::make_unique<ControllerPeer>();
    m_messages.clear();
    m_answers.clear();
}

void WindowTest::cleanup()
{
    platform::setDeviceSourceHook(std::nullopt);
    m_window.reset();
    m_peer.reset();
    m_dir.reset();
}

MainWindow &WindowTest::makeWindow()
{
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    return *m_window;
}

void WindowTest::writeIni(const QByteArray &contents)
{
    QFile file(m_dir->filePath(QStringLiteral("kivora-test.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

QByteArray WindowTest::readIni() const
{
    QFile file(m_dir->filePath(QStringLiteral("kivora-test.ini")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WindowTest::plugInController()
{
    QVERIFY(m_peer->plugIn(m_dir->filePath(QStringLiteral("ports/com1"))));
}

void WindowTest::startsWithDefaultsAndSearches()
{
    plugInController(); // a port with nothing answering
    // Taken before the window exists: its probe timer starts as it is made.
    const qint64 started = m_peer->elapsedMs();
    MainWindow &w = makeWindow();
    LinkTrace trace(w.session().link());

    QCOMPARE(w.windowTitle(), QStringLiteral("Kivora: kivora-test"));
    QCOMPARE(status()->text(), QStringLiteral("wait..."));
    QCOMPARE(statusColor(), look::ColorWait);
    QCOMPARE(box("txtSet1(1)")->text(), QStringLiteral("1"));
    QCOMPARE(box("txtSet1(2)")->text(), QStringLiteral("9600"));
    QCOMPARE(box("txtSet1(3)")->text(), QStringLiteral("-"));
    QCOMPARE(box("txtSet1(4)")->text(), QStringLiteral("2"));
    QCOMPARE(child<QLabel>("lblTempName(1)")->text(), QStringLiteral("Weight1(g-Kg-T):"));
    for (int i = 2; i <= 4; ++i)
        QCOMPARE(child<QLabel>(QStringLiteral("lblTempName(%1)").arg(i))->text(),
                 QStringLiteral("nc"));
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(box(QStringLiteral("txtCor(%1)").arg(i))->text(), QStringLiteral("1"));
    for (const char *hidden : {"frmHelp", "frmSet", "frmNevidi"})
        QVERIFY(!child<QGroupBox>(hidden)->isVisible());
    QVERIFY(!child<QGroupBox>("Frame3")->isEnabled());
    QVERIFY(!child<QGroupBox>("frmTemp(2)")->isEnabled());
    QVERIFY(!QFile::exists(m_dir->filePath("kivora-test.ini"))); // not created until a save

    // The first probe comes 2.5 s after start, the next 2.5 s after that. A
    // loaded machine only ever delays a timer, so the clock gives the floor,
    // less the 5 % a coarse timer may fire early.
    QCOMPARE(w.session().cycle().timing().probeMs, 2500);
    QCOMPARE(w.session().cycle().timing().silenceMs, 5000);
    QCOMPARE(w.session().cycle().timing().pollTickMs, 500);
    QVERIFY(m_peer->waitFor(QStringLiteral("AT"), 1, 10000));
    const qint64 firstProbe = m_peer->timesOf(QStringLiteral("AT")).first();
    QVERIFY2(firstProbe - started >= 2350, qPrintable(QString::number(firstProbe - started)));
    QCOMPARE(status()->text(), QStringLiteral("Searching for uc code..."));
    QCOMPARE(statusColor(), look::ColorWait);
    QVERIFY(m_peer->waitFor(QStringLiteral("AT"), 2, 10000));
    // The second from the start too: a late first probe shortens the gap.
    const qint64 second = m_peer->timesOf(QStringLiteral("AT")).at(1) - started;
    QVERIFY2(second >= 4700, qPrintable(QString::number(second)));

    // Silence is reported 5 s after the first probe, not restarted by later ones.
    // The third probe falls due at the same moment and may overwrite it at once,
    // so the report is watched as it is made, not on the label.
    qint64 silence = -1;
    qsizetype probesBefore = -1;
    QColor silenceColor;
    QString shown;
    connect(&w.session().cycle(), &control::ConnectionCycle::statusChanged, this,
            [&](const QString &text) {
                if (text == QLatin1String("No response!") && silence < 0) {
                    silence = m_peer->elapsedMs() - started;
                    probesBefore = trace.sent().size();
                    shown = status()->text(); // the window has already shown it
                    silenceColor = statusColor();
                }
            });
    QTRY_VERIFY_WITH_TIMEOUT(silence >= 0, 10000);
    // From the start: the first probe's timer, then 5 s, each at most 5 % early.
    QVERIFY2(silence >= 7100, qPrintable(QString::number(silence)));
    // Not restarted by the second probe: due with the third, 2.5 s before the
    // fourth. However late the event loop gets to them, timers fire in the
    // order they fell due, so the fourth probe never leaves first.
    QVERIFY2(probesBefore <= 3, qPrintable(QString::number(probesBefore)));
    QCOMPARE(shown, QStringLiteral("No response!"));
    QCOMPARE(silenceColor, look::ColorFault);
    QVERIFY(m_peer->rawBytes().startsWith("AT\rAT\r"));
}

void WindowTest::findsTheControllerAndPolls_data()
{
    QTest::addColumn<int>("sampleTime");
    QTest::addColumn<QStringList>("counterTexts");
    QTest::newRow("STime 2") << 2
                             << QStringList{"STime:2 STimer:1", "STime:2 STimer:2",
                                            "STime:2 STimer:0", "STime:2 STimer:1",
                                            "STime:2 STimer:2"};
    QTest::newRow("STime 1") << 1
                             << QStringList{"STime:1 STimer:0", "STime:1 STimer:1",
                                            "STime:1 STimer:0", "STime:1 STimer:1"};
}

void WindowTest::findsTheControllerAndPolls()
{
    QFETCH(int, sampleTime);
    QFETCH(QStringList, counterTexts);
    writeIni(QStringLiteral("1,\"9600\",%1\r\n\"Load\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n")
                 .arg(sampleTime)
                 .toLatin1());
    plugInController();
    // Found, but the weight is never answered: only the counter shows.
    m_peer->setResponder(
        [](const QString &c) { return c == "AT" ? QByteArray("OK\r\n") : QByteArray(); });
    MainWindow &w = makeWindow();
    // The counter texts of successive ticks, each shown on the "found"
    // colour, and the polls between them: every STime + 1 ticks, the first
    // on the second tick.
    QStringList seen;
    connect(&w.session(), &session::ScaleSession::statusChanged, this,
            [&](const QString &text, control::StatusTone tone) {
                if (tone == control::StatusTone::Keep || tone == control::StatusTone::PollTick) {
                    QCOMPARE(status()->text(), text);
                    QCOMPARE(statusColor(), look::ColorFound);
                    seen << text;
                }
            });
    connect(&w.session().cycle(), &control::ConnectionCycle::pollSent, this,
            [&] { seen << QStringLiteral("poll"); });

    // "Found" as the window shows it, before the first tick replaces it.
    qint64 found = -1;
    connect(&w.session(), &session::ScaleSession::statusChanged, this,
            [&](const QString &text, control::StatusTone tone) {
                if (tone != control::StatusTone::Found)
                    return;
                found = m_peer->elapsedMs();
                QCOMPARE(text, QStringLiteral("Found: OK"));
                QCOMPARE(status()->text(), text);
                QCOMPARE(statusColor(), look::ColorFound);
                QCOMPARE(child<QLabel>("lblDevCode")->text(),
                         QStringLiteral("Kivora: kivora-test"));
                QVERIFY(child<QGroupBox>("Frame3")->isEnabled());
                QVERIFY(!w.session().cycle().searching());
                QVERIFY(w.session().cycle().polling());
                QCOMPARE(w.session().cycle().pollTicks(), sampleTime - 1);
            });
    QTRY_VERIFY_WITH_TIMEOUT(found >= 0, 10000);

    QTRY_VERIFY_WITH_TIMEOUT(seen.count(QStringLiteral("poll")) == 2, 10000);
    QStringList expected;
    int ticks = sampleTime - 1;
    for (const QString &text : counterTexts) {
        expected << text;
        if (++ticks > sampleTime) {
            expected << QStringLiteral("poll");
            ticks = 0;
        }
    }
    QCOMPARE(seen.mid(0, expected.size()), expected);
    QCOMPARE(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("-"));
    QVERIFY(m_peer->waitFor(QStringLiteral("PV01?"), 2, 5000));
    QVERIFY2(m_peer->timesOf(QStringLiteral("PV01?")).first() - found >= 900,
             qPrintable(QString::number(m_peer->timesOf(QStringLiteral("PV01?")).first() - found)));
    QCOMPARE(m_peer->count(QStringLiteral("AT")), 1); // the search ended

    // Once the weight is answered it is shown, normalised.
    m_peer->answerLikeAController("0012.50");
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("12.5"), 3000);
}

void WindowTest::showsEachLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("weight");
    QTest::addColumn<QString>("setValue3");
    QTest::addColumn<bool>("found");
    const QString prefix = QStringLiteral("COM:3 Baud:19200 COM data: ");
    QTest::newRow("weight") << "PV01=-3.25kg" << prefix + "PV01=-3.25kg"
                            << "-3.25"
                            << "typed" << false;
    QTest::newRow("large weight") << "PV01=123456789" << prefix + "PV01=123456789"
                                  << "1.234568E+08"
                                  << "typed" << false;
    QTest::newRow("empty weight") << "PV01=" << prefix + "PV01="
                                  << "0"
                                  << "typed" << false;
    QTest::newRow("set value overwrites typing") << "SV03=12" << prefix + "SV03=12"
                                                 << "-"
                                                 << "12" << false;
    QTest::newRow("second display is not written") << "PV02=5" << prefix + "PV02=5"
                                                   << "-"
                                                   << "typed" << false;
    QTest::newRow("short line") << "PV01" << prefix + "PV01"
                                << "-"
                                << "typed" << false;
    QTest::newRow("markup stays text") << "<b>X</b>" << prefix + "<b>X</b>"
                                       << "-"
                                       << "typed" << false;
    QTest::newRow("lower-case ok") << "ok" << prefix + "ok"
                                   << "-"
                                   << "typed" << false;
    QTest::newRow("OK with blank") << "OK " << prefix + "OK "
                                   << "-"
                                   << "typed" << false;
    QTest::newRow("OK") << "OK"
                        << "Found: OK"
                        << "-"
                        << "typed" << true;
}

void WindowTest::showsEachLine()
{
    QFETCH(QString, line);
    QFETCH(QString, statusText);
    QFETCH(QString, weight);
    QFETCH(QString, setValue3);
    QFETCH(bool, found);
    writeIni("3,\"19200\",2\r\n\"a\",\"b\",\"c\",\"d\"\r\n1,1,1,1\r\n");
    MainWindow &w = makeWindow();
    box("txtSV03")->setText(QStringLiteral("typed"));

    w.session().handleDeviceLine(line);
    QCOMPARE(status()->text(), statusText);
    QCOMPARE(status()->textFormat(), Qt::PlainText);
    QCOMPARE(statusColor(), found ? look::ColorFound : look::ColorData);
    QCOMPARE(child<QLabel>("lblTemp(1)")->text(), weight);
    QCOMPARE(child<QLabel>("lblTemp(2)")->text(), QStringLiteral("-"));
    QCOMPARE(box("txtSV03")->text(), setValue3);
    QCOMPARE(w.session().cycle().searching(), !found);
    QCOMPARE(w.session().cycle().polling(), found);
    QVERIFY(!w.session().cycle().awaitingAnswer());
}

void WindowTest::loadsOrFallsBack_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("label1");
    QTest::addColumn<QString>("factor1");
    QTest::newRow("values")
        << QByteArray("4,\"19200\",5\r\n\"<img src=x>\",\"b\",\"c\",\"d\"\r\n1.5,1,1,1\r\n") << "4"
        << "19200"
        << "<img src=x>"
        << "1.5";
    QTest::newRow("baud the port refuses")
        << QByteArray("4,\"abc\",5\r\n\"a\",\"b\",\"c\",\"d\"\r\n1.5,1,1,1\r\n") << "1"
        << "9600"
        << "Weight1(g-Kg-T):"
        << "1";
    QTest::newRow("port 0") << QByteArray("0,\"9600\",5\r\n\"a\",\"b\",\"c\",\"d\"\r\n1,1,1,1\r\n")
                            << "1"
                            << "9600"
                            << "Weight1(g-Kg-T):"
                            << "1";
    QTest::newRow("two records") << QByteArray("4,\"9600\",5\r\n\"a\",\"b\",\"c\",\"d\"\r\n") << "1"
                                 << "9600"
                                 << "Weight1(g-Kg-T):"
                                 << "1";
}

void WindowTest::loadsOrFallsBack()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, port);
    QFETCH(QString, baud);
    QFETCH(QString, label1);
    QFETCH(QString, factor1);
    writeIni(contents);
    makeWindow();
    QCOMPARE(box("txtSet1(1)")->text(), port);
    QCOMPARE(box("txtSet1(2)")->text(), baud);
    QCOMPARE(child<QLabel>("lblTempName(1)")->text(), label1);
    QCOMPARE(child<QLabel>("lblTempName(1)")->textFormat(), Qt::PlainText);
    QCOMPARE(box("txtTempName(1)")->text(), label1);
    QCOMPARE(box("txtCor(1)")->text(), factor1);
    QCOMPARE(readIni(), contents); // loading never rewrites the file
}

void WindowTest::setStopsPollingAndReadFillsTheFields()
{
    plugInController();
    m_peer->setResponder([](const QString &c) -> QByteArray {
        if (c == "AT")
            return "OK\r\n";
        if (c == "PV01?")
            return "PV01=1\r\n";
        if (c.size() == 5 && c.startsWith("SV0") && c.endsWith('?'))
            return c.left(4).toLatin1() + "=" + QByteArray::number(c.at(3).digitValue()) +
                   ".50\r\n";
        return {};
    });
    MainWindow &w = makeWindow();
    QVERIFY(waitForPolling());

    button("cmdSet")->click();
    QVERIFY(child<QGroupBox>("frmSet")->isVisible());
    QVERIFY(!w.session().cycle().polling()); // nothing left to tick a poll

    QTRY_VERIFY(!w.session().link().busy()); // a poll's pause may still run
    m_peer->clear();
    LinkTrace trace(w.session().link());
    button("cmdRead")->click();
    QVERIFY(m_peer->waitFor(QStringLiteral("SV06?")));
    QStringList sent;
    for (const auto &c : m_peer->commands())
        sent << c.text;
    const QStringList reads{"SV01?", "SV02?", "SV03?", "SV04?", "SV05?", "SV06?"};
    QCOMPARE(sent, reads);
    // Paced, not sent in a burst, timed as the commands leave; the pause
    // itself is timed exactly in the serial tests.
    const QList<LinkTrace::Event> commands = trace.sent();
    QCOMPARE(commands.size(), reads.size());
    for (int i = 1; i < commands.size(); ++i)
        QVERIFY2(LinkTrace::gapMs(commands[i - 1], commands[i]) >= PacedMs,
                 qPrintable(QString::number(LinkTrace::gapMs(commands[i - 1], commands[i]))));
    for (int n = 1; n <= 6; ++n)
        QTRY_COMPARE(box(QStringLiteral("txtSV0%1").arg(n))->text(), QStringLiteral("%1.5").arg(n));
}

void WindowTest::sendConvertsOrRefuses_data()
{
    QTest::addColumn<QStringList>("fields");   // SV01 to SV06 as typed, in en_US
    QTest::addColumn<QStringList>("commands"); // empty: refused with the message box
    // Numbers are read as the user writes them and sent as the controller
    // reads them: "." as the point, no grouping.
    QTest::newRow("normalised") << QStringList{"10.6", "1.500", "7", "1,000", "-2.5", "0"}
                                << QStringList{"SV01=11",   "SV02=1.5",  "SV03=7",
                                               "SV04=1000", "SV05=-2.5", "SV06=0"};
    QTest::newRow("sensor type not a number")
        << QStringList{"abc", "1", "0", "0", "0", "0"} << QStringList{};
    QTest::newRow("calibration empty")
        << QStringList{"10", "", "0", "0", "0", "0"} << QStringList{};
    QTest::newRow("output with a unit")
        << QStringList{"10", "1", "5 kg", "0", "0", "0"} << QStringList{};
    QTest::newRow("output empty") << QStringList{"10", "1", "0", "", "0", "0"} << QStringList{};
}

void WindowTest::sendConvertsOrRefuses()
{
    QFETCH(QStringList, fields);
    QFETCH(QStringList, commands);
    plugInController();
    MainWindow &w = makeWindow();
    // A click during the sequence is carried out once it has gone out, not in
    // the middle of it and not lost: it comes as the second command arrives.
    m_peer->setResponder([this](const QString &c) {
        if (c.startsWith(QLatin1String("SV02=")))
            QMetaObject::invokeMethod(
                this, [this] { button("cmdRead")->click(); }, Qt::QueuedConnection);
        return c == "AT" ? QByteArray("OK\r\n") : QByteArray();
    });
    button("cmdSet")->click();
    QTRY_VERIFY_WITH_TIMEOUT(child<QGroupBox>("Frame3")->isEnabled(), 10000);
    m_peer->clear();

    for (int n = 1; n <= 6; ++n)
        box(QStringLiteral("txtSV0%1").arg(n))->setText(fields[n - 1]);
    if (!commands.isEmpty())
        commands << QStringList{"SV01?", "SV02?", "SV03?", "SV04?", "SV05?", "SV06?"};
    button("cmdSend")->click();
    if (!commands.isEmpty()) {
        QVERIFY(m_peer->waitFor(QStringLiteral("SV06?"), 1, 10000));
    } else {
        // Whatever was sent has arrived once a later command has: "TARE"
        // goes out after everything asked for before it.
        w.session().tare();
        QVERIFY(m_peer->waitFor(QStringLiteral("TARE"), 1, 10000));
    }
    // "OK" came with the panel open, so polls go on (and the question
    // whether the controller reports its status); they fall between
    // sequences, never inside one.
    QStringList sent;
    for (const auto &c : m_peer->commands())
        if (c.text != QLatin1String("PV01?") && c.text != QLatin1String("TARE") &&
            c.text != QLatin1String("ST01?"))
            sent << c.text;
    QCOMPARE(sent, commands);
    QCOMPARE(m_messages.size(), commands.isEmpty() ? 1 : 0);
    if (!m_messages.isEmpty()) {
        QCOMPARE(m_messages[0].text,
                 QStringLiteral("Error input data!\r\nPlease correct and retry."));
        QCOMPARE(m_messages[0].title, QStringLiteral("Error Editor"));
        QCOMPARE(m_messages[0].icon, platform::MessageIcon::Exclamation);
    }
}

void WindowTest::saveWritesTheFileAndRestarts_data()
{
    QTest::addColumn<QString>("sampleTime");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("unchanged") << "2"
                               << "9600" << DefaultFile;
    QTest::newRow("zero clamps to 1")
        << "0"
        << "9600" << QByteArray(DefaultFile).replace("9600\",2", "9600\",1");
    QTest::newRow("negative clamps to 1")
        << "-5"
        << "9600" << QByteArray(DefaultFile).replace("9600\",2", "9600\",1");
    QTest::newRow("three") << "3"
                           << "9600" << QByteArray(DefaultFile).replace("9600\",2", "9600\",3");
    QTest::newRow("another speed") << "2"
                                   << "19200" << QByteArray(DefaultFile).replace("9600", "19200");
}

void WindowTest::saveWritesTheFileAndRestarts()
{
    QFETCH(QString, sampleTime);
    QFETCH(QString, baud);
    QFETCH(QByteArray, file);
    plugInController();
    m_peer->setResponder(
        [](const QString &c) { return c == "AT" ? QByteArray("OK\r\n") : QByteArray(); });
    MainWindow &w = makeWindow();
    QTRY_VERIFY_WITH_TIMEOUT(w.session().state() == session::ScaleSession::State::Connected, 10000);
    QVERIFY(w.session().port().isOpen());

    button("cmdSet")->click();
    box("txtSet1(2)")->setText(baud);
    box("txtSet1(4)")->setText(sampleTime);
    button("cmdExit")->click();
    QTRY_COMPARE(readIni(), file); // after the pause of a poll that may be under way
    QVERIFY(!child<QGroupBox>("frmSet")->isVisible());
    // Reopening would reset a board that resets on DTR: only a new port or
    // speed lets the port go.
    QCOMPARE(w.session().port().isOpen(), baud == QLatin1String("9600"));
    QCOMPARE(status()->text(), QStringLiteral("wait..."));
    QCOMPARE(statusColor(), look::ColorWait);
    QVERIFY(w.session().cycle().searching());
    QVERIFY(!w.session().cycle().polling());
    QCOMPARE(box("txtSet1(4)")->text(), QString(file.mid(file.indexOf("\",") + 2, 1)));
    QVERIFY(m_messages.isEmpty());

    // The search starts again and finds the controller on the port as saved.
    m_peer->clear();
    QVERIFY(m_peer->waitFor(QStringLiteral("AT"), 1, 10000));
    QTRY_VERIFY_WITH_TIMEOUT(w.session().state() == session::ScaleSession::State::Connected, 10000);
}

void WindowTest::saveRefusesBadFields()
{
    writeIni(DefaultFile);
    plugInController();
    MainWindow &w = makeWindow();
    button("cmdSet")->click();
    const struct {
        const char *field;
        const char *text;
    } bad[] = {{"txtSet1(1)", "abc"}, {"txtSet1(1)", "300"},  {"txtSet1(4)", "x"},
               {"txtCor(2)", "?"},    {"txtSet1(2)", "96OO"}, {"txtSet1(2)", ""},
               {"txtSet1(2)", "0"},   {"txtSet1(2)", "9600 "}};
    for (const auto &b : bad) {
        box("txtSet1(1)")->setText("1");
        box("txtSet1(2)")->setText("9600");
        box("txtSet1(4)")->setText("2");
        box("txtCor(2)")->setText("1");
        box(b.field)->setText(b.text);
        m_messages.clear();
        button("cmdExit")->click();
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].title, QStringLiteral("Error Editor"));
        QVERIFY(child<QGroupBox>("frmSet")->isVisible());
        QCOMPARE(box(b.field)->text(), QString::fromLatin1(b.text));
        QCOMPARE(readIni(), DefaultFile);
    }
    Q_UNUSED(w);

    // A label with a double quote saves so that every other field reads back.
    box("txtCor(2)")->setText("1");
    box("txtSet1(2)")->setText("9600");
    box("txtTempName(1)")->setText("12\" pan, left");
    button("cmdExit")->click();
    QTRY_COMPARE(child<QLabel>("lblTempName(1)")->text(), QStringLiteral("12' pan, left"));
    QCOMPARE(child<QLabel>("lblTempName(2)")->text(), QStringLiteral("nc"));
    QCOMPARE(box("txtSet1(2)")->text(), QStringLiteral("9600"));
}

void WindowTest::saveFailureKeepsFileAndPanel()
{
    writeIni(DefaultFile);
    makeWindow();
    // Saving replaces the file by renaming a new one over it; a folder cannot be replaced.
    const QString ini = m_dir->filePath("kivora-test.ini");
    QVERIFY(QFile::remove(ini));
    QVERIFY(QDir().mkdir(ini));
    button("cmdSet")->click();
    box("txtSet1(2)")->setText("19200");
    button("cmdExit")->click();
    QTRY_COMPARE(m_messages.size(), 1);
    QVERIFY(m_messages[0].text.contains(QDir::toNativeSeparators(ini)));
    QVERIFY(child<QGroupBox>("frmSet")->isVisible());
    QCOMPARE(box("txtSet1(2)")->text(), QStringLiteral("19200"));
    QVERIFY(QFileInfo(ini).isDir());
}

void WindowTest::portFailuresRepeatEachProbe_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("text");
    QTest::newRow("absent") << false << "Invalid Port Number!";
    QTest::newRow("in use") << true << "Port already open!";
}

void WindowTest::portFailuresRepeatEachProbe()
{
    QFETCH(bool, busy);
    QFETCH(QString, text);
    platform::SerialControl otherProgram;
    if (busy) {
        plugInController();
        QVERIFY(otherProgram.open(1, *platform::LineSettings::forBaud(QStringLiteral("9600"))));
    } else {
        QVERIFY(QFile::link("/dev/kivora-unplugged", m_dir->filePath("ports/com1")));
    }
    MainWindow &w = makeWindow();
    QSignalSpy statuses(&w.session().cycle(), &control::ConnectionCycle::statusChanged);
    auto failures = [&] {
        int n = 0;
        for (const auto &s : statuses)
            n += s.at(0).toString() == text;
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(failures(), 2, 10000);
    QCOMPARE(status()->text(), text);
    QCOMPARE(statusColor(), look::ColorFault);
    // Hovering shows the system's words and where it looked, as text, with
    // no line broken inside a path, and the serial devices there are, listed
    // off the window's thread.
    QTextDocument tip;
    QTRY_VERIFY_WITH_TIMEOUT(status()->toolTip().contains(QLatin1String("Serial devices:")) ||
                                 status()->toolTip().contains(QLatin1String("No serial devices")),
                             10000);
    tip.setHtml(status()->toolTip());
    QVERIFY2(tip.toPlainText().contains(QStringLiteral("ports/com1")),
             qPrintable(tip.toPlainText()));
    // And which settings file the window reads.
    QVERIFY2(tip.toPlainText().contains(QStringLiteral("Settings file: ") +
                                        m_dir->filePath(QStringLiteral("kivora-test.ini"))),
             qPrintable(tip.toPlainText()));
    for (QTextBlock block = tip.begin(); block.isValid(); block = block.next())
        QVERIFY(block.blockFormat().nonBreakableLines());
    QVERIFY(w.session().cycle().searching());
}

void WindowTest::recoversWhenTheCableComesBack()
{
    plugInController();
    m_peer->answerLikeAController();
    MainWindow &w = makeWindow();
    QVERIFY(waitForPolling());
    QTRY_COMPARE(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("12.5"));
    const QColor live = weightColor();

    // A weight that is no longer answered greys out after a few polls, and the
    // next one shows live again.
    m_peer->setResponder(
        [](const QString &c) { return c == "AT" ? QByteArray("OK\r\n") : QByteArray(); });
    QTRY_VERIFY_WITH_TIMEOUT(weightColor() != live, 8000);
    QCOMPARE(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("12.5"));
    m_peer->answerLikeAController("7");
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("7"), 3000);
    QCOMPARE(weightColor(), live);

    m_peer->unplug();
    QTRY_COMPARE_WITH_TIMEOUT(status()->text(), QStringLiteral("COM Port comm-error! 8020"), 3000);
    QVERIFY(weightColor() != live); // at once, not after the polls
    QCOMPARE(statusColor(), look::ColorFault);
    QVERIFY(!w.session().port().isOpen());
    QVERIFY(!w.session().cycle().polling());
    QVERIFY(w.session().cycle().searching());
    QCOMPARE(w.session().state(), session::ScaleSession::State::Lost);

    plugInController();
    m_peer->clear();
    QVERIFY(m_peer->waitFor(QStringLiteral("AT"), 1, 6000));
    QVERIFY(waitForPolling(10000));
    // The "7" from before the cable was pulled stays, greyed, until a reply shows.
    QTRY_COMPARE_WITH_TIMEOUT(weightColor(), live, 10000);
    QCOMPARE(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("7"));
}

// A controller that answers a poll with a fault of its own: the weight shown
// is no reading any more, at once, and the controller's words are shown.
void WindowTest::faultAnswersMarkTheWeightStale()
{
    plugInController();
    m_peer->answerLikeAController("4.5");
    MainWindow &w = makeWindow();
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("4.5"), 10000);
    const QColor live = weightColor();

    // What the window shows as the fault is reported: a poll tick that comes
    // before the test looks (a loaded machine) writes its counter over it.
    QString statusAtFault;
    QColor statusColorAtFault;
    QColor weightColorAtFault;
    QSignalSpy faults(&w.session(), &session::ScaleSession::faultReported);
    const QObject watch; // no looking once this test is over
    connect(&w.session(), &session::ScaleSession::faultReported, &watch, [&] {
        statusAtFault = status()->text();
        statusColorAtFault = statusColor();
        weightColorAtFault = weightColor();
    });
    m_peer->setResponder([](const QString &c) -> QByteArray {
        if (c == "AT")
            return "OK\r\n";
        return c == "PV01?" ? "ERR: <no> load cell\r\n" : QByteArray();
    });
    QTRY_COMPARE_WITH_TIMEOUT(faults.size(), 1, 10000);
    QCOMPARE(statusAtFault, QStringLiteral("COM:1 Baud:9600 COM data: ERR: <no> load cell"));
    QCOMPARE(status()->textFormat(), Qt::PlainText);
    QCOMPARE(statusColorAtFault, look::ColorFault);
    QVERIFY(weightColorAtFault != live); // at once, not after three polls
    QCOMPARE(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("4.5"));
    QCOMPARE(w.session().state(), session::ScaleSession::State::Fault);

    // The next weight is live again.
    m_peer->answerLikeAController("4.75");
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("4.75"), 10000);
    QCOMPARE(weightColor(), live);
    QCOMPARE(w.session().state(), session::ScaleSession::State::Connected);
}

// The port goes away in the middle of "Send": what was not sent is a port
// failure in the status line, not the box for a typing error, and what waits
// behind it (saving the settings) still happens.
void WindowTest::portLostDuringSendIsAPortFailure()
{
    writeIni(DefaultFile);
    plugInController();
    MainWindow &w = makeWindow();
    m_peer->setResponder([this](const QString &c) {
        if (c.startsWith(QLatin1String("SV02=")))
            QMetaObject::invokeMethod(
                this, [this] { m_peer->unplug(); }, Qt::QueuedConnection);
        return c == "AT" ? QByteArray("OK\r\n") : QByteArray();
    });
    button("cmdSet")->click();
    QTRY_VERIFY_WITH_TIMEOUT(child<QGroupBox>("Frame3")->isEnabled(), 10000);

    button("cmdSend")->click();
    button("cmdExit")->click(); // waits for the Send
    QTRY_VERIFY_WITH_TIMEOUT(!child<QGroupBox>("frmSet")->isVisible(), 10000);
    QVERIFY(m_messages.isEmpty());
    QCOMPARE(m_peer->count(QStringLiteral("SV06=0")), 0);

    // With no port at all, a command says so in the status line.
    QTRY_VERIFY(!w.session().port().isOpen());
    QSignalSpy statuses(&w.session(), &session::ScaleSession::statusChanged);
    button("cmdTere")->click();
    QCOMPARE(statuses.size(), 1);
    QCOMPARE(statuses.at(0).at(0).toString(), QStringLiteral("COM Port comm-error! 8012"));
    QCOMPARE(statusColor(), look::ColorFault);
    QVERIFY(m_messages.isEmpty());
}

void WindowTest::closingAsksFirst()
{
    plugInController();
    m_peer->answerLikeAController();
    MainWindow &w = makeWindow();
    QVERIFY(waitForPolling());

    m_answers = {MessageAnswer::Cancel, MessageAnswer::No};
    QVERIFY(!w.close());
    QVERIFY(!w.close());
    QCOMPARE(m_messages.size(), 2);
    QCOMPARE(m_messages[0].text, QStringLiteral("Do you want to close/exit App ?"));
    QCOMPARE(m_messages[0].title, QStringLiteral("Exit Dialog"));
    QCOMPARE(m_messages[0].icon, platform::MessageIcon::Question);
    QVERIFY(w.isVisible());
    QVERIFY(waitForPolling()); // polling goes on

    QVERIFY(w.close()); // Yes
    QVERIFY(!w.isVisible());
    QVERIFY(!w.session().port().isOpen());
    // Nothing is left to tick or send.
    QVERIFY(!w.session().cycle().polling() && !w.session().cycle().searching());
    QVERIFY(!w.session().link().busy());
}

void WindowTest::closingDuringACommandPause()
{
    plugInController();
    m_peer->setResponder(
        [](const QString &c) { return c == "AT" ? QByteArray("OK\r\n") : QByteArray(); });
    MainWindow &w = makeWindow();
    QTRY_VERIFY_WITH_TIMEOUT(child<QGroupBox>("Frame3")->isEnabled(), 10000);
    button("cmdSet")->click();
    QTRY_VERIFY(!w.session().link().busy()); // a poll's pause may still run
    m_peer->clear();
    // The close request arrives while "Read" waits between its commands.
    button("cmdRead")->click();
    QVERIFY(w.session().link().busy());
    w.close();
    QVERIFY(!w.isVisible());
    QVERIFY(!w.session().link().busy()); // the rest is not sent on the closed port
    QVERIFY(m_peer->waitFor(QStringLiteral("SV01?")));
    m_window.reset(); // destroyed right after: nothing queued may reach it
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(m_peer->commands().size(), 1);
}

void WindowTest::helpPanelOpensAndCloses()
{
    makeWindow();
    button("cmdHelp")->click();
    QVERIFY(child<QGroupBox>("frmHelp")->isVisible());
    button("cmdCloseHelp")->click();
    QVERIFY(!child<QGroupBox>("frmHelp")->isVisible());
    QVERIFY(button("cmdKasnjenje") && button("cmdInicijalizacija"));
}

void WindowTest::panelsKeepTheCoveredButtonsOutOfReach()
{
    plugInController();
    m_peer->answerLikeAController();
    MainWindow &w = makeWindow();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(waitForPolling());

    const QStringList covered{"cmdSet", "cmdHelp", "cmdTere"};
    // Tab goes round the open panel only; Space and Enter act on what has
    // the focus, so they never reach what lies under it.
    auto focusRound = [&] {
        QStringList reached;
        for (int i = 0; i < 40; ++i) {
            QWidget *focused = QApplication::focusWidget();
            if (focused)
                reached << focused->objectName();
            QTest::keyClick(focused ? focused : &w, Qt::Key_Tab);
        }
        return reached;
    };
    for (const char *open : {"cmdHelp", "cmdSet"}) {
        button(open)->click();
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        QCOMPARE(
            focused->objectName(),
            QString::fromLatin1(open == QLatin1String("cmdSet") ? "txtSet1(1)" : "cmdCloseHelp"));
        const QStringList reached = focusRound();
        for (const QString &name : covered)
            QVERIFY2(!reached.contains(name), qPrintable(name + " reached: " + reached.join(' ')));
        // A click where "TARE" lies lands on the panel.
        m_peer->clear();
        QPushButton *tare = button("cmdTere");
        const QPoint where = tare->mapTo(&w, tare->rect().center());
        QTest::mouseClick(w.childAt(where), Qt::LeftButton, {},
                          w.childAt(where)->mapFrom(&w, where));
        // Anything the click sent arrives before a command asked for after it.
        w.session().readSetValues();
        QVERIFY(m_peer->waitFor(QStringLiteral("SV06?"), 1, 10000));
        QCOMPARE(m_peer->count(QStringLiteral("TARE")), 0);
        if (QLatin1String(open) == QLatin1String("cmdHelp"))
            button("cmdCloseHelp")->click();
    }
    button("cmdExit")->click();
    QTRY_VERIFY(!child<QGroupBox>("frmSet")->isVisible());
    // With the panels closed the buttons are within reach again.
    const QStringList reached = focusRound();
    for (const QString &name : covered)
        QVERIFY2(reached.contains(name), qPrintable(name));
}

void WindowTest::numbersInTheFieldsReadBack_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("fr_FR") << QLocale(QLocale::French, QLocale::France);
}

// Every number Kivora puts into a field reads back as the same number in the
// user's format, so "Send" without "Read" sends what was shown.
void WindowTest::numbersInTheFieldsReadBack()
{
    QFETCH(QLocale, locale);
    QLocale::setDefault(locale);
    auto restore =
        qScopeGuard([] { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); });
    writeIni("7,\"9600\",3\r\n\"A\",\"B\",\"C\",\"D\"\r\n1.5,0.25,12345.5,1E+09\r\n");
    plugInController();
    m_peer->setResponder([](const QString &c) -> QByteArray {
        if (c == "AT")
            return "OK\r\n";
        if (c == "SV02?")
            return "SV02=1234.5\r\n";
        if (c == "SV03?")
            return "SV03=0.001\r\n";
        return {};
    });
    // Port 7 has nothing behind it: link it to the controller too.
    QVERIFY(QFile::link(m_dir->filePath("ports/com1"), m_dir->filePath("ports/com7")));
    makeWindow();

    QCOMPARE(text::toReal(box("txtSV02")->text()), 1.0f);
    QCOMPARE(text::toInteger(box("txtSV01")->text()), std::int16_t(10));
    QCOMPARE(text::toInteger(box("txtSet1(1)")->text()), std::int16_t(7));
    QCOMPARE(text::toInteger(box("txtSet1(4)")->text()), std::int16_t(3));
    const float factors[] = {0, 1.5f, 0.25f, 12345.5f, 1e9f};
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(text::toReal(box(QStringLiteral("txtCor(%1)").arg(i))->text()), factors[i]);

    button("cmdSet")->click();
    QTRY_VERIFY_WITH_TIMEOUT(child<QGroupBox>("Frame3")->isEnabled(), 10000);
    m_peer->clear();
    button("cmdSend")->click();
    QVERIFY(m_peer->waitFor(QStringLiteral("SV06=0")));
    QStringList sent;
    for (const auto &c : m_peer->commands())
        if (c.text.startsWith(QLatin1String("SV0")))
            sent << c.text;
    QCOMPARE(sent.at(1), QStringLiteral("SV02=1"));

    button("cmdRead")->click();
    QTRY_COMPARE(text::toReal(box("txtSV02")->text()), 1234.5f);
    QTRY_COMPARE(text::toReal(box("txtSV03")->text()), 0.001f);

    // Saving unchanged fields writes the same settings back.
    const QByteArray before = readIni();
    button("cmdExit")->click();
    QTRY_VERIFY(!child<QGroupBox>("frmSet")->isVisible());
    QCOMPARE(config::parseConfig(readIni()), config::parseConfig(before));
}

// "TARE" pressed while a poll's pause runs is sent right after it, never lost.
void WindowTest::clicksDuringAPauseAreCarriedOut()
{
    writeIni("1,\"9600\",1\r\n\"A\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n");
    plugInController();
    m_peer->answerLikeAController();
    MainWindow &w = makeWindow();
    LinkTrace trace(w.session().link());
    QVERIFY(waitForPolling());
    for (int round = 0; round < 3; ++round) {
        QVERIFY(waitForPolling());
        // Three presses as fast as a user can: the first goes out at once, the
        // others wait their turn.
        for (int press = 0; press < 3; ++press)
            QTest::mouseClick(button("cmdTere"), Qt::LeftButton);
    }
    QVERIFY(m_peer->waitFor(QStringLiteral("TARE"), 9, 10000));
    const QList<LinkTrace::Event> commands = trace.sent();
    QCOMPARE(std::count_if(commands.begin(), commands.end(),
                           [](const LinkTrace::Event &c) { return c.text == "TARE"; }),
             9);
    for (int i = 1; i < commands.size(); ++i)
        QVERIFY2(LinkTrace::gapMs(commands[i - 1], commands[i]) >= PacedMs,
                 qPrintable(commands[i].text + " " +
                            QString::number(LinkTrace::gapMs(commands[i - 1], commands[i]))));
}

void WindowTest::disabledElementsLookDisabled()
{
    makeWindow();
    // Elements that ignore the user until the controller is found, or for good.
    const struct {
        const char *name;
        QPalette::ColorRole role;
    } disabled[] = {{"Command1", QPalette::ButtonText}, {"lblTemp(2)", QPalette::WindowText},
                    {"txtSet1(3)", QPalette::Text},     {"txtSet1(5)", QPalette::Text},
                    {"txtSV01", QPalette::Text},        {"Label2", QPalette::WindowText},
                    {"cmdRead", QPalette::ButtonText}};
    for (const auto &d : disabled) {
        auto *widget = child<QWidget>(d.name);
        QVERIFY2(!widget->isEnabled(), d.name);
        const QPalette &p = widget->palette();
        QVERIFY2(p.color(QPalette::Disabled, d.role) != p.color(QPalette::Active, d.role), d.name);
        // What is drawn: the disabled colours.
        QCOMPARE(p.currentColorGroup(), QPalette::Disabled);
    }
}

void WindowTest::recordsTrendsAndCopiesTheWeight()
{
    writeIni("1,\"9600\",1\r\n\"A\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n");
    plugInController();
    m_peer->answerLikeAController("2.25");
    MainWindow &w = makeWindow();
    QVERIFY(waitForPolling());
    QTRY_COMPARE(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("2.25"));
    const QRect place = child<QLabel>("lblTemp(1)")->geometry();

    // Ctrl+R asks for a file and records to it; the caption says so.
    const QString csv = m_dir->filePath("weights.csv");
    QStringList asked;
    platform::setFileDialogHook([&](const QString &title, const QString &) {
        asked << title;
        return csv;
    });
    auto noDialog = qScopeGuard([] { platform::setFileDialogHook({}); });
    QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(asked, QStringList{"Record to file"});
    QVERIFY(w.windowTitle().startsWith(QStringLiteral("Kivora: kivora-test")));
    QVERIFY(w.windowTitle().contains(QStringLiteral("weights.csv")));
    QVERIFY(waitForPolling());
    QVERIFY(waitForPolling());
    QTRY_VERIFY(w.trendWindow().series().samples().size() >= 2);

    // Ctrl+T shows the trend; Ctrl+C copies the weight shown.
    QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
    QVERIFY(w.trendWindow().isVisible());
    QTest::keyClick(&w, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("2.25"));

    QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier); // stop
    QCOMPARE(w.windowTitle(), QStringLiteral("Kivora: kivora-test"));
    QCOMPARE(child<QLabel>("lblTemp(1)")->geometry(), place);
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().split('\n');
    QCOMPARE(rows.first(), QByteArray("time,weight,reply,state\r"));
    QVERIFY2(rows.size() >= 4, qPrintable(QString::number(rows.size())));
    QVERIFY(rows.at(1).endsWith(",2.25,PV01=2.25,\r")); // no status from this controller

    // A file that cannot be recorded to says which and why; polling goes on.
    platform::setFileDialogHook([&](const QString &, const QString &) { return m_dir->path(); });
    QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages[0].text.contains(m_dir->path()));
    QCOMPARE(w.windowTitle(), QStringLiteral("Kivora: kivora-test"));
    QVERIFY(waitForPolling());
}

QStringList WindowTest::weightMenu()
{
    QStringList shown;
    // The menu runs a loop of its own: it is read and closed from inside it.
    QTimer reader;
    connect(&reader, &QTimer::timeout, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        reader.stop();
        for (const QAction *action : menu->actions())
            shown << action->text() + (action->isChecked() ? QStringLiteral(" [x]") : QString());
        menu->close();
    });
    reader.start(20);
    QLabel *weight = child<QLabel>("lblTemp(1)");
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            weight->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(weight, &event);
    return shown;
}

// The status that follows each weight shows beside it; out of range the
// range takes the number's place. A controller that reports no status leaves
// the display as it always was.
void WindowTest::showsTheWeighingStatus_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("letters"); // empty: the controller reports no status
    QTest::addColumn<QString>("weight");
    QTest::addColumn<QString>("stable"); // empty: nothing shown
    QTest::addColumn<bool>("zero");
    QTest::newRow("no status") << QByteArray("PV01=1.250") << QByteArray() << "1.25"
                               << "" << false;
    QTest::newRow("stable at zero") << QByteArray("PV01=0.000") << QByteArray("SZ-") << "0"
                                    << "stable" << true;
    QTest::newRow("in motion") << QByteArray("PV01=1.250") << QByteArray("M--") << "1.25"
                               << "in motion" << false;
    QTest::newRow("over range") << QByteArray("ERR: over range") << QByteArray("M-O")
                                << "over range"
                                << "in motion" << false;
    QTest::newRow("under range") << QByteArray("PV01=-0.500") << QByteArray("M-U") << "under range"
                                 << "in motion" << false;
    // No load cell: no weighing, so no sign of one either way.
    QTest::newRow("no load cell") << QByteArray("ERR: no load cell") << QByteArray("M-E") << "-"
                                  << "" << false;
    QTest::newRow("no load cell, said stable")
        << QByteArray("ERR: no load cell") << QByteArray("S-E") << "-"
        << "" << false;
    QTest::newRow("stable under range")
        << QByteArray("PV01=-0.500") << QByteArray("S-U") << "under range"
        << "stable" << false;
}

void WindowTest::showsTheWeighingStatus()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, letters);
    QFETCH(QString, weight);
    QFETCH(QString, stable);
    QFETCH(bool, zero);
    plugInController();
    ScriptedScale scale(*m_peer, {{line, letters}}, !letters.isEmpty());
    MainWindow &w = makeWindow();
    QTRY_COMPARE_WITH_TIMEOUT(w.session().statusSupport(),
                              letters.isEmpty() ? control::StatusSupport::NotSpoken
                                                : control::StatusSupport::Spoken,
                              10000);
    // The first answer to "ST01?" came before any poll; what is checked is
    // what the poll's status says.
    auto *stableLabel = child<QLabel>("lblStable");
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("lblTemp(1)")->text(), weight, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(stableLabel->isVisible() ? stableLabel->text() : QString(), stable,
                              10000);
    QCOMPARE(child<QLabel>("lblZero")->isVisible(), zero);
    QCOMPARE(stableLabel->textFormat(), Qt::PlainText);
    const bool inRange = !weight.endsWith(QLatin1String("range"));
    QCOMPARE(weightColor() == QColor(0, 255, 0), inRange);
    QCOMPARE(weightColor() == QColor(110, 110, 110), false); // out of range is not stale
    // The status line keeps the poll's answer: a fault stays on its colour.
    QTRY_COMPARE_WITH_TIMEOUT(statusColor(),
                              line.startsWith("ERR") ? look::ColorFault : look::ColorData, 5000);
}

// Back in range the number returns, live, in its digits; once no weight
// comes, the status is no longer known and nothing shows beside the old one.
void WindowTest::rangeGivesWayToTheNumberAndStaleHidesTheStatus()
{
    plugInController();
    ScriptedScale scale(*m_peer, {{"PV01=-0.500", "M-U"}, {"PV01=2.000", "S--"}}, true);
    makeWindow();
    auto *weight = child<QLabel>("lblTemp(1)");
    const QFont digits = weight->font();
    QTRY_COMPARE_WITH_TIMEOUT(weight->text(), QStringLiteral("under range"), 10000);
    QVERIFY(weight->font() != digits);
    QTRY_COMPARE_WITH_TIMEOUT(weight->text(), QStringLiteral("2"), 10000);
    QCOMPARE(weight->font(), digits);
    QCOMPARE(weightColor(), QColor(0, 255, 0));
    QTRY_COMPARE(child<QLabel>("lblStable")->text(), QStringLiteral("stable"));

    m_peer->setResponder([](const QString &) { return QByteArray(); });
    QTRY_VERIFY_WITH_TIMEOUT(!child<QLabel>("lblStable")->isVisible(), 15000);
    QVERIFY(!child<QLabel>("lblZero")->isVisible());
    QCOMPARE(weight->text(), QStringLiteral("2"));
    QCOMPARE(weightColor(), QColor(110, 110, 110));
}

// "ERR: in motion" after TARE is a command the controller would not carry
// out: the status line says so long enough to be read, and the weight goes
// on as it was, live.
void WindowTest::refusedTareLeavesTheWeightLive()
{
    writeIni("1,\"9600\",1\r\n\"A\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n"); // a poll a second
    plugInController();
    const auto answered = std::make_shared<QByteArray>("1.250");
    m_peer->setResponder([answered](const QString &c) -> QByteArray {
        if (c == "AT")
            return "OK\r\n";
        if (c == "PV01?")
            return "PV01=" + *answered + "\r\n";
        if (c == "ST01?")
            return "ST01=M--\r\n";
        return c == "TARE" ? "ERR: in motion\r\n" : QByteArray();
    });
    MainWindow &w = makeWindow();
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("1.25"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(w.session().speaksStatus(), 10000);
    const QColor live = weightColor();
    QSignalSpy faults(&w.session(), &session::ScaleSession::faultReported);
    // What the status line shows with each weight after the refusal.
    QElapsedTimer sinceRefusal;
    QList<std::pair<qint64, QString>> shownWithWeights;
    connect(&w.session(), &session::ScaleSession::commandRefused, this,
            [&] { sinceRefusal.start(); });
    connect(&w.session(), &session::ScaleSession::weightReceived, this, [&] {
        if (sinceRefusal.isValid())
            shownWithWeights.append({sinceRefusal.elapsed(), status()->text()});
    });

    const QString refusal = QStringLiteral("Command refused: ERR: in motion");
    *answered = "1.300";
    button("cmdTere")->click();
    QTRY_COMPARE_WITH_TIMEOUT(status()->text(), refusal, 10000);
    QCOMPARE(statusColor(), look::ColorFault);
    QVERIFY(status()->toolTip().contains(QStringLiteral("tare")));
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("1.3"), 10000);
    QCOMPARE(weightColor(), live);
    QCOMPARE(w.session().state(), session::ScaleSession::State::Connected);
    QVERIFY(faults.isEmpty());

    // Replies go on; the refusal gives way to them only after a while.
    QTRY_VERIFY_WITH_TIMEOUT(status()->text().startsWith(QStringLiteral("COM:1 Baud:9600")), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(statusColor(), look::ColorData, 5000);
    int early = 0;
    for (const auto &[ms, text] : shownWithWeights) {
        if (ms >= 3500)
            continue;
        ++early;
        QCOMPARE(text, refusal);
    }
    QVERIFY2(early > 0, "no weight came while the refusal stood");
    QVERIFY(faults.isEmpty());
}

// Replies and poll ticks would rewrite a refusal at once; anything that says
// more than a routine line does (a fault, a wait, a find) replaces it.
void WindowTest::refusalHoldsTheStatusLineAgainstRoutineLines_data()
{
    QTest::addColumn<int>("tone");
    QTest::addColumn<bool>("held");
    QTest::newRow("reply") << int(control::StatusTone::Data) << true;
    QTest::newRow("poll tick") << int(control::StatusTone::Keep) << true;
    QTest::newRow("fault") << int(control::StatusTone::Fault) << false;
    QTest::newRow("wait") << int(control::StatusTone::Wait) << false;
    QTest::newRow("found") << int(control::StatusTone::Found) << false;
}

void WindowTest::refusalHoldsTheStatusLineAgainstRoutineLines()
{
    QFETCH(int, tone);
    QFETCH(bool, held);
    QWidget parent;
    StatusLine line(&parent);
    const QString refusal = QStringLiteral("Command refused: <ERR>");
    line.showRefusal(QStringLiteral("<ERR>"));
    QCOMPARE(line.text(), refusal);
    QCOMPARE(line.textFormat(), Qt::PlainText);
    line.showStatus(QStringLiteral("next"), control::StatusTone(tone), {});
    QCOMPARE(line.text(), held ? refusal : QStringLiteral("next"));
    // Once replaced, routine lines show again at once.
    line.showStatus(QStringLiteral("reply"), control::StatusTone::Data, {});
    QCOMPARE(line.text(), held ? refusal : QStringLiteral("reply"));
}

// At a poll the tick's text is followed within milliseconds by the reply's:
// the line is drawn once, with the reply. Its text is the tick's at once
// all the same, and a tick whose reply is late is drawn on its own.
void WindowTest::pollTickIsDrawnWithItsReply()
{
    QWidget parent;
    parent.resize(look::px(8025), look::px(600));
    StatusLine line(&parent);
    // The text each paint of the line shows.
    struct PaintedTexts : QObject {
        QStringList texts;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                texts << static_cast<QLabel *>(watched)->text();
            return false;
        }
    } painted;
    line.installEventFilter(&painted);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QTRY_VERIFY(!painted.texts.isEmpty());

    const QString tick = QStringLiteral("STime:1 STimer:1");
    const QString reply = QStringLiteral("COM:1 Baud:9600 COM data: PV01=12.5");
    line.showStatus(QStringLiteral("STime:1 STimer:0"), control::StatusTone::Keep, {});
    QTRY_COMPARE(painted.texts.last(), QStringLiteral("STime:1 STimer:0"));
    painted.texts.clear();
    line.showStatus(tick, control::StatusTone::PollTick, {});
    QCOMPARE(line.text(), tick);
    // Whatever is due now runs, as it does before a reply can come in.
    QCoreApplication::processEvents();
    line.showStatus(reply, control::StatusTone::Data, {});
    QTRY_COMPARE(painted.texts, QStringList{reply});

    // No reply: the tick's text is drawn after all.
    line.showStatus(tick, control::StatusTone::PollTick, {});
    QTRY_COMPARE(painted.texts, (QStringList{reply, tick}));
    // And the next tick is drawn as it comes.
    line.showStatus(QStringLiteral("STime:1 STimer:0"), control::StatusTone::Keep, {});
    QTRY_COMPARE(painted.texts.last(), QStringLiteral("STime:1 STimer:0"));
}

// Division and motion band rows only for a controller that answered
// "ST01?"; Read and Send then take them in. For any other controller the
// frame is laid out, read and sent as it always was, also when one comes
// after a controller that reported its status.
void WindowTest::weighingSetValuesOnlyWithAStatusController_data()
{
    QTest::addColumn<bool>("speaksStatus");
    QTest::newRow("older controller") << false;
    QTest::newRow("status controller") << true;
}

void WindowTest::weighingSetValuesOnlyWithAStatusController()
{
    QFETCH(bool, speaksStatus);
    using look::px;
    plugInController();
    std::optional<ScriptedScale> scale;
    scale.emplace(*m_peer, QList<ScriptedScale::Reading>{{"PV01=1.000", speaksStatus ? "S--" : ""}},
                  speaksStatus);
    MainWindow &w = makeWindow();
    QTRY_COMPARE_WITH_TIMEOUT(
        w.session().statusSupport(),
        speaksStatus ? control::StatusSupport::Spoken : control::StatusSupport::NotSpoken, 10000);
    button("cmdSet")->click();
    const QStringList weighingRow{"Label7", "txtSV07", "Label8", "txtSV08"};
    const auto showsWeighingRows = [&](bool shown) {
        for (const QString &name : weighingRow)
            if (child<QWidget>(name)->isVisible() != shown)
                return false;
        return true;
    };
    const auto laidOutAsEver = [&] {
        return child<QGroupBox>("Frame3")->geometry() ==
                   QRect(px(105), px(840), px(2580), px(2355)) &&
               box("txtSV06")->geometry() == QRect(px(1440), px(1440), px(975), px(255)) &&
               button("cmdRead")->geometry() == QRect(px(120), px(1920), px(1005), px(330)) &&
               button("cmdSend")->geometry() == QRect(px(1440), px(1920), px(1005), px(330));
    };
    QVERIFY(showsWeighingRows(speaksStatus));
    QCOMPARE(laidOutAsEver(), !speaksStatus);
    if (speaksStatus) {
        QTRY_COMPARE(box("txtSV07")->text(), QStringLiteral("0.005")); // asked with the status
        QCOMPARE(child<QLabel>("Label7")->text(), QStringLiteral("Division (kg)"));
        QCOMPARE(child<QLabel>("Label8")->text(), QStringLiteral("Motion band (d)"));
        // Eight rows one under another, the buttons under them, all inside
        // the frame and the frame inside the panel.
        const QRect frame = child<QGroupBox>("Frame3")->geometry();
        for (int n = 1; n <= 8; ++n) {
            const QRect field = box(QStringLiteral("txtSV0%1").arg(n))->geometry();
            QVERIFY(QRect(QPoint(), frame.size()).contains(field));
            if (n > 1)
                QVERIFY(field.top() >=
                        box(QStringLiteral("txtSV0%1").arg(n - 1))->geometry().top() +
                            field.height() - 1);
        }
        for (const char *name : {"cmdRead", "cmdSend"}) {
            QVERIFY(button(name)->geometry().top() > box("txtSV08")->geometry().bottom());
            QVERIFY(QRect(QPoint(), frame.size()).contains(button(name)->geometry()));
        }
        QVERIFY(QRect(QPoint(), child<QGroupBox>("frmSet")->size()).contains(frame));
    }

    QTRY_VERIFY(!w.session().link().busy());
    for (int n = 1; n <= 8; ++n)
        box(QStringLiteral("txtSV0%1").arg(n))->setText(QStringLiteral("typed"));
    m_peer->clear();
    button("cmdRead")->click();
    QStringList reads{"SV01?", "SV02?", "SV03?", "SV04?", "SV05?", "SV06?"};
    if (speaksStatus)
        reads << "SV07?"
              << "SV08?";
    QVERIFY(m_peer->waitFor(reads.last(), 1, 10000));
    QCOMPARE(commandsSent(), reads);
    QTRY_COMPARE(box("txtSV06")->text(), QStringLiteral("1"));
    QTRY_COMPARE(box("txtSV07")->text(), speaksStatus ? QStringLiteral("0.005") : "typed");
    QTRY_COMPARE(box("txtSV08")->text(), speaksStatus ? QStringLiteral("1") : "typed");

    const QStringList typed{"10", "1.5", "0", "0", "0", "0", "0.02", "3"};
    for (int n = 1; n <= 8; ++n)
        box(QStringLiteral("txtSV0%1").arg(n))->setText(typed[n - 1]);
    m_peer->clear();
    button("cmdSend")->click();
    QStringList sends{"SV01=10", "SV02=1.5", "SV03=0", "SV04=0", "SV05=0", "SV06=0"};
    if (speaksStatus)
        sends << "SV07=0.02"
              << "SV08=3";
    // Whatever Send put out has arrived once a later command has.
    w.session().tare();
    QVERIFY(m_peer->waitFor(QStringLiteral("TARE"), 1, 10000));
    QCOMPARE(commandsSent(), sends << "TARE");
    QVERIFY(m_messages.isEmpty());
    if (!speaksStatus)
        return;

    // Another controller on the port, one without the status: the rows go
    // and the frame is as it always was.
    scale.emplace(*m_peer, QList<ScriptedScale::Reading>{{"PV01=1.000", ""}}, false);
    m_peer->send("OK\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(w.session().statusSupport(), control::StatusSupport::NotSpoken,
                              10000);
    QVERIFY(showsWeighingRows(false));
    QVERIFY(laidOutAsEver());
}

// One record per weighing, chosen in the weight's context menu beside the
// recording. With a controller that reports no status every weight is still
// recorded, and the status line's tooltip says why.
void WindowTest::onePerWeighingIsAChoiceInTheWindow()
{
    plugInController();
    std::optional<ScriptedScale> scale;
    scale.emplace(*m_peer, QList<ScriptedScale::Reading>{{"PV01=1.000", ""}}, false);
    MainWindow &w = makeWindow();
    QTRY_COMPARE_WITH_TIMEOUT(w.session().statusSupport(), control::StatusSupport::NotSpoken,
                              10000);
    QCOMPARE(
        weightMenu(),
        (QStringList{QStringLiteral("Record to file…"), QStringLiteral("One record per weighing"),
                     QStringLiteral("Trend view"), QStringLiteral("Copy weight")}));
    const QString unknown = QStringLiteral("stability unknown");
    QVERIFY(!status()->toolTip().contains(unknown));

    auto *choice = m_window->findChild<QAction *>(QStringLiteral("actRecordStable"));
    QVERIFY(choice);
    choice->trigger();
    QVERIFY(w.session().recordStable());
    QCOMPARE(weightMenu().value(1), QStringLiteral("One record per weighing [x]"));
    QVERIFY(status()->toolTip().contains(unknown));
    choice->trigger();
    QVERIFY(!w.session().recordStable());
    QVERIFY(!status()->toolTip().contains(unknown));

    // Chosen on the command line: the menu shows it, and a controller that
    // reports its status ends the note.
    w.session().setRecordStable(true);
    QVERIFY(status()->toolTip().contains(unknown));
    QCOMPARE(weightMenu().value(1), QStringLiteral("One record per weighing [x]"));
    scale.emplace(*m_peer, QList<ScriptedScale::Reading>{{"PV01=1.000", "S--"}}, true);
    m_peer->send("OK\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(w.session().statusSupport(), control::StatusSupport::Spoken, 10000);
    QVERIFY(!status()->toolTip().contains(unknown));
    QVERIFY(w.session().recordStable());
}

void WindowTest::worksWithTheVirtualController()
{
    SimProcess sim;
    QVERIFY(sim.start(m_dir->filePath("ports/com1"), {"--load", "3.5", "--delay", "20"}));
    MainWindow &w = makeWindow();
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("3.5"), 6000);
    QCOMPARE(child<QLabel>("lblDevCode")->text(), QStringLiteral("Kivora: kivora-test"));

    button("cmdSet")->click();
    box("txtSV01")->clear();
    box("txtSV02")->clear();
    button("cmdRead")->click();
    QTRY_COMPARE(box("txtSV01")->text(), QStringLiteral("10"));
    QTRY_COMPARE(box("txtSV02")->text(), QStringLiteral("1"));

    // A new calibration factor reaches the controller and scales what it reports.
    box("txtSV02")->setText("2");
    button("cmdSend")->click();
    QVERIFY(m_messages.isEmpty());
    button("cmdExit")->click();
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("7"), 8000);

    button("cmdTere")->click();
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("0"), 3000);
    Q_UNUSED(w);
}

// A load put on the virtual controller's cell, held and taken off, as the
// window shows it poll by poll: each stable phase's weight to within a
// division, centre of zero at zero alone, motion in between. Single samples
// far off the held load, the converter's rails among them, change nothing
// shown. The panel then holds the division and motion band.
void WindowTest::showsTheStatusOfALoadPlayedByTheVirtualController()
{
    writeIni("1,\"9600\",0\r\n\"Load\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n"); // polled every 0.5 s
    // Noise well inside a division; the first zero long enough for the
    // window to have found the controller. The load is held for three
    // seconds after the last of the far-off samples, so motion they caused
    // would show as a phase of its own.
    const QString profile = writeLoadProfile(
        m_dir->path(), "0 0 0.0001\n7 0 0.0001\n7.5 2 0.0001\n14 2 0.0001\n14.5 0 0.0001\n"
                       "9 spike 50\n9.5 spike -50\n10 spike 2.5\n10.5 spike -3\n11 spike 1.98\n");
    QVERIFY(!profile.isEmpty());
    SimProcess sim;
    QVERIFY(sim.start(m_dir->filePath("ports/com1"), {QStringLiteral("--load-profile"), profile}));
    MainWindow &w = makeWindow();

    // One phase for each run of polls that showed the same; the polls of
    // the controller's first second, which cannot yet be stable, left out.
    auto *stable = child<QLabel>("lblStable");
    auto *zero = child<QLabel>("lblZero");
    auto *weight = child<QLabel>("lblTemp(1)");
    QStringList phases;
    int polls = 0;
    QObject watching; // gone before what it fills in
    connect(&w.session(), &session::ScaleSession::rowReceived, &watching, [&] {
        ++polls;
        QString phase = stable->isVisible() ? stable->text() : QStringLiteral("no status");
        bool isNumber = false;
        const double kg = weight->text().toDouble(&isNumber);
        if (phase == QLatin1String("stable")) {
            phase += u' ' + (isNumber && std::abs(kg - std::round(kg)) <= 0.0010001
                                 ? QString::number(std::lround(kg))
                                 : weight->text());
            if (zero->isVisible())
                phase += QStringLiteral(" at zero");
        } else if (!isNumber) {
            phase += u' ' + weight->text(); // out of range
        } else if (phases.isEmpty()) {
            return;
        }
        if (phases.isEmpty() || phases.last() != phase)
            phases << phase;
    });
    const QStringList expected{"stable 0 at zero", "in motion", "stable 2", "in motion",
                               "stable 0 at zero"};
    int pollsAtLastZero = -1;
    const auto settledAtTheEnd = [&] {
        const qsizetype load = phases.indexOf(QStringLiteral("stable 2"));
        if (load < 0 || phases.size() < load + 3)
            return false;
        if (pollsAtLastZero < 0)
            pollsAtLastZero = polls;
        return polls >= pollsAtLastZero + 3;
    };
    QTRY_VERIFY_WITH_TIMEOUT(settledAtTheEnd(), 40000);
    // A window that took long to find the controller on a busy machine may
    // have missed the first zero, but it saw the load come, so the far-off
    // samples fell within what it watched.
    QVERIFY2(phases.size() >= expected.size() - 1, qPrintable(phases.join(QLatin1String(" | "))));
    QCOMPARE(phases, expected.mid(expected.size() - phases.size()));
    QCOMPARE(stable->textFormat(), Qt::PlainText);

    button("cmdSet")->click();
    QTRY_COMPARE(box("txtSV07")->text(), QStringLiteral("0.001")); // asked with the status
    QVERIFY(box("txtSV07")->isVisible());
    QVERIFY(box("txtSV08")->isVisible());
    box("txtSV07")->clear();
    box("txtSV08")->clear();
    button("cmdRead")->click();
    QTRY_COMPARE_WITH_TIMEOUT(box("txtSV08")->text(), QStringLiteral("1"), 10000);
    QCOMPARE(box("txtSV07")->text(), QStringLiteral("0.001"));
}

QString WindowTest::useTestDevices()
{
    const QString folder = m_dir->filePath(QStringLiteral("devices"));
    if (!QDir().mkpath(folder))
        qFatal("cannot make %s", qPrintable(folder));
    platform::setDeviceSourceHook(platform::DeviceSource{
        {folder}, [folder] {
            QList<platform::SerialDevice> devices;
            for (const QFileInfo &entry : QDir(folder).entryInfoList(
                     QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
                platform::SerialDevice device;
                device.path = entry.canonicalFilePath();
                if (device.path.isEmpty())
                    continue;
                device.description = entry.fileName();
                device.status = platform::deviceStatusNow(device.path);
                devices << device;
            }
            return devices;
        }});
    return folder;
}

QDialog *WindowTest::openPortDialog()
{
    QTest::mouseClick(button("cmdSet"), Qt::LeftButton);
    if (!child<QGroupBox>("frmSet")->isVisible())
        return nullptr;
    QPushButton *port = button("cmdPort");
    if (port->text() != QStringLiteral("Port…") || !port->isVisible())
        return nullptr;
    QTest::mouseClick(port, Qt::LeftButton);
    QDialog *dialog = portDialog();
    return dialog && QTest::qWaitForWindowExposed(dialog) ? dialog : nullptr;
}

// The list shows what the system says of each device, follows one being
// plugged in, and a double-click links it; polling moves to it with
// "SAVE-CLOSE", although the port's number stays the same.
void WindowTest::portDialogLinksADeviceFromTheList()
{
    const QString devices = useTestDevices();
    plugInController();
    m_peer->answerLikeAController();
    const QString first = m_peer->pty().devicePath();
    QVERIFY(QFile::link(first, devices + QStringLiteral("/first controller")));
    MainWindow &w = makeWindow();
    QVERIFY(waitForPolling());

    QDialog *dialog = openPortDialog();
    QVERIFY(dialog);
    QCOMPARE(inPortDialog<QLabel>("lblPortLink")->text(),
             QStringLiteral("ports/com1 \u2192 %1").arg(first));
    QTRY_VERIFY(deviceRow(first));
    // The window holds the first: its lock file says so, and nothing was opened to tell.
    QCOMPARE(deviceRow(first)->text(1), QStringLiteral("first controller"));
    QCOMPARE(deviceRow(first)->text(5), QStringLiteral("open here"));
    QVERIFY(!inPortDialog<QPushButton>("cmdUse")->isEnabled());

    // Another controller is plugged in while the dialog is open.
    ControllerPeer second;
    second.answerLikeAController("3.25");
    QVERIFY(second.plugIn(devices + QStringLiteral("/second controller")));
    const QString secondDevice = second.pty().devicePath();
    QTRY_VERIFY(deviceRow(secondDevice));
    QCOMPARE(deviceRow(secondDevice)->text(5), QStringLiteral("free"));
    // Taken and let go (here, by this process): the lock folder tells the list.
    {
        QSerialPort taken(secondDevice);
        QVERIFY2(taken.open(QIODevice::ReadWrite), qPrintable(taken.errorString()));
        QTRY_COMPARE(deviceRow(secondDevice)->text(5), QStringLiteral("open here"));
    }
    QTRY_COMPARE(deviceRow(secondDevice)->text(5), QStringLiteral("free"));

    auto *list = inPortDialog<QTreeWidget>("lstDevices");
    // A double-click as the system delivers it: a click, then the second press
    // as a double-click.
    const QPoint onSecond = list->visualItemRect(deviceRow(secondDevice)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onSecond);
    QVERIFY(portDialog()); // a click only chooses
    QCOMPARE(list->currentItem(), deviceRow(secondDevice));
    QVERIFY(inPortDialog<QPushButton>("cmdUse")->isEnabled());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, onSecond);
    QTRY_VERIFY(!portDialog());
    QCOMPARE(linkOf(1), secondDevice);
    QCOMPARE(box("txtSet1(1)")->text(), QStringLiteral("1"));
    QVERIFY(m_messages.isEmpty());

    QTest::mouseClick(button("cmdExit"), Qt::LeftButton);
    QVERIFY(second.waitFor(QStringLiteral("PV01?"), 1, 10000));
    QTRY_COMPARE(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("3.25"));
    m_peer->clear();
    QVERIFY(second.waitFor(QStringLiteral("PV01?"), second.count(QStringLiteral("PV01?")) + 2));
    QCOMPARE(m_peer->count(QStringLiteral("PV01?")), 0);
    QVERIFY(w.session().port().isOpen());
    m_window.reset(); // before the second controller goes
}

// A device the list does not show is typed in: one that is no serial port is
// refused in the dialog itself; a pseudo-terminal is linked with Return.
void WindowTest::portDialogLinksAnotherDeviceOrRefusesIt()
{
    useTestDevices(); // none
    writeIni("2,\"9600\",1\r\n\"Weight1(g-Kg-T):\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n");
    QVERIFY(m_peer->pty().open());
    m_peer->answerLikeAController("4");
    const QString plain = m_dir->filePath(QStringLiteral("notes.txt"));
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    makeWindow();

    QDialog *dialog = openPortDialog();
    QVERIFY(dialog);
    QCOMPARE(inPortDialog<QLabel>("lblPortLink")->text(), QStringLiteral("ports/com2: not linked"));
    auto *list = inPortDialog<QTreeWidget>("lstDevices");
    QTRY_COMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("No serial devices found."));
    auto *field = inPortDialog<QLineEdit>("txtOtherDevice");
    auto *use = inPortDialog<QPushButton>("cmdUseOther");
    auto *problem = inPortDialog<QLabel>("lblPortProblem");
    QCOMPARE(use->text(), QStringLiteral("Use"));
    QCOMPARE(inPortDialog<QLabel>("lblOtherDevice")->text(), QStringLiteral("Other device:"));
    QVERIFY(!problem->isVisible());

    QTest::keyClicks(field, plain);
    QTest::mouseClick(use, Qt::LeftButton);
    QCOMPARE(problem->text(),
             plain + QStringLiteral(" is not a character device, so not a serial port."));
    QVERIFY(problem->isVisible());
    QCOMPARE(problem->textFormat(), Qt::PlainText);
    QVERIFY(portDialog());
    QVERIFY(!QFileInfo(m_dir->filePath(QStringLiteral("ports/com2"))).isSymLink());
    QVERIFY(m_messages.isEmpty());

    field->selectAll();
    QTest::keyClicks(field, m_peer->pty().devicePath());
    QVERIFY(!problem->isVisible());
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_VERIFY(!portDialog());
    QCOMPARE(linkOf(2), m_peer->pty().devicePath());
    QCOMPARE(box("txtSet1(1)")->text(), QStringLiteral("2"));

    QTest::mouseClick(button("cmdExit"), Qt::LeftButton);
    QVERIFY(waitForPolling(10000));
    QTRY_COMPARE(child<QLabel>("lblTemp(1)")->text(), QStringLiteral("4"));
}

// A link the system will not make (ports/ is a file here, which stops root
// too) is explained in the dialog, and what was there stays. A COM field that
// holds no port number links nothing.
void WindowTest::portDialogSaysWhyALinkCannotBeMade()
{
    useTestDevices();
    // No ports folder: port 200 is /dev/ttyS199, which no machine has.
    QVERIFY(QDir(m_dir->path()).rmdir(QStringLiteral("ports")));
    if (QFileInfo::exists(QStringLiteral("/dev/ttyS199")))
        QSKIP("this machine has a /dev/ttyS199");
    const QString portsFile = m_dir->filePath(QStringLiteral("ports"));
    QFile file(portsFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("in the way");
    file.close();
    writeIni("200,\"9600\",2\r\n\"Weight1(g-Kg-T):\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n");
    QVERIFY(m_peer->pty().open());
    makeWindow();

    QDialog *dialog = openPortDialog();
    QVERIFY(dialog);
    QCOMPARE(inPortDialog<QLabel>("lblPortLink")->text(),
             QStringLiteral("ports/com200: not linked (port 200 is /dev/ttyS199 until a port is "
                            "linked)"));
    auto *field = inPortDialog<QLineEdit>("txtOtherDevice");
    QTest::keyClicks(field, m_peer->pty().devicePath());
    QTest::keyClick(field, Qt::Key_Enter);
    auto *problem = inPortDialog<QLabel>("lblPortProblem");
    QCOMPARE(problem->text(), portsFile + QStringLiteral(" is there, but not a folder."));
    QVERIFY(problem->isVisible());
    QVERIFY(QFileInfo(portsFile).isFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("in the way"));
    file.close();
    QVERIFY(m_messages.isEmpty());
    QTest::mouseClick(inPortDialog<QPushButton>("cmdPortClose"), Qt::LeftButton);
    QTRY_VERIFY(!portDialog());

    box("txtSet1(1)")->setText(QStringLiteral("0"));
    QVERIFY(QFile::remove(portsFile));
    QTest::mouseClick(button("cmdPort"), Qt::LeftButton);
    QVERIFY(portDialog());
    QCOMPARE(inPortDialog<QLabel>("lblPortLink")->text(),
             QStringLiteral("COM: \"0\" is not a port number from 1 to 255."));
    field = inPortDialog<QLineEdit>("txtOtherDevice");
    QTest::keyClicks(field, m_peer->pty().devicePath());
    QVERIFY(!inPortDialog<QPushButton>("cmdUseOther")->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(portDialog());
    QVERIFY(!QFileInfo::exists(portsFile));
}

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
