// The scale session against a scripted controller on a pseudo-terminal: the
// weighing status asked for once and then with every poll, rows carrying it,
// a refused tare, the set values a controller with a status has, and one
// record per weighing. A controller without the status works as before.
// What the faces (Modbus, HTTP) submit is bounded, and never holds up a poll.
#include "ControllerPeer.h"
#include "LinkTrace.h"
#include "ScriptedScale.h"
#include "platform/ProgramLocation.h"
#include "session/ScaleSession.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Reading = ScriptedScale::Reading;
using session::ScaleSession;

class SessionTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void asksForTheStatusOnce_data();
    void asksForTheStatusOnce();
    void rowsCarryTheStatusThatFollowsThem();
    void refusedTareIsNoFault();
    void setValuesFollowTheController_data();
    void setValuesFollowTheController();
    void recordStableKeepsOneRowPerWeighing();
    void recordStableWithoutAStatusRecordsEveryRow();
    void lateFirstStatusIsNotTaken();
    void divisionIsAskedUntilAnswered();
    void faceQueueBoundsWhatWaits_data();
    void faceQueueBoundsWhatWaits();
    void duePollGoesBeforeFaceCommands();
    void onePollWaitsAtATime();

private:
    ScaleSession &startSession();
    // Waits for this many rows in all (the spy counts them).
    bool waitForRows(QSignalSpy &rows, int count)
    {
        return QTest::qWaitFor([&] { return rows.size() >= count; }, 20000);
    }
    static record::WeightRow rowAt(const QSignalSpy &rows, int i)
    {
        return rows.at(i).at(0).value<record::WeightRow>();
    }
    // The commands that reached the controller, in order.
    QStringList wire() const
    {
        QStringList texts;
        for (const auto &command : m_peer->commands())
            texts << command.text;
        return texts;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ControllerPeer> m_peer;
    std::unique_ptr<ScaleSession> m_session;
};

void SessionTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("ports")));
    platform::ProgramLocation::set(m_dir->path(), QStringLiteral("kivora-test"));
    // Port 1, polled every second tick.
    QFile ini(m_dir->filePath(QStringLiteral("kivora-test.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("1,\"9600\",1\r\n\"Load\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n");
    ini.close();
    m_peer = std::make_unique<ControllerPeer>();
    QVERIFY(m_peer->plugIn(m_dir->filePath(QStringLiteral("ports/com1"))));
}

void SessionTest::cleanup()
{
    m_session.reset();
    m_peer.reset();
    m_dir.reset();
}

ScaleSession &SessionTest::startSession()
{
    m_session = std::make_unique<ScaleSession>();
    // Faster than the window's cycle; a poll and its 0.1 s pause still end
    // well before the next. A probe a second: the wire's order is checked,
    // and a loaded machine that reads the "OK" only after a second probe
    // has gone would see two answers.
    m_session->cycle().setTiming({1000, 5000, 150});
    m_session->startSearch();
    return *m_session;
}

void SessionTest::asksForTheStatusOnce_data()
{
    QTest::addColumn<bool>("speaks");
    QTest::newRow("controller with a status") << true;
    QTest::newRow("older controller") << false;
}

void SessionTest::asksForTheStatusOnce()
{
    QFETCH(bool, speaks);
    ScriptedScale scale(*m_peer, {{"PV01=2.000", "S--"}}, speaks);
    ScaleSession &session = startSession();
    LinkTrace trace(session.link());
    QSignalSpy rows(&session, &ScaleSession::rowReceived);
    QSignalSpy recorded(&session, &ScaleSession::rowRecorded);
    QVERIFY(waitForRows(rows, 3));

    // Asked once after "OK"; with an answer, after every poll in the same
    // sequence and the division once; without, never again.
    const QStringList polls = speaks ? QStringList{"PV01?", "ST01?", "PV01?", "ST01?"}
                                     : QStringList{"PV01?", "PV01?", "PV01?"};
    const QStringList start =
        QStringList{"AT", "ST01?"} + (speaks ? QStringList{"SV07?"} : QStringList{}) + polls;
    QCOMPARE(wire().mid(0, start.size()), start);
    if (speaks) {
        // The status follows its weight at once, not after the weight's pause:
        // the weight's reply, which comes within that pause, is never read
        // between them, however late the program or its peer runs.
        const QList<LinkTrace::Event> &events = trace.events();
        int polls = 0;
        for (qsizetype i = 0; i < events.size(); ++i) {
            if (events[i].kind != LinkTrace::Event::Sent || events[i].text != "PV01?")
                continue;
            ++polls;
            QVERIFY2(i + 1 < events.size() && events[i + 1].kind == LinkTrace::Event::Sent &&
                         events[i + 1].text == "ST01?",
                     qPrintable(QStringLiteral("poll %1").arg(polls)));
        }
        QVERIFY(polls >= 3);
    }
    QCOMPARE(session.statusSupport(),
             speaks ? control::StatusSupport::Spoken : control::StatusSupport::NotSpoken);
    QCOMPARE(session.speaksStatus(), speaks);
    QCOMPARE(session.division(), speaks ? std::optional<double>(0.005f) : std::nullopt);
    QCOMPARE(session.weighingStatus().known, speaks);
    QCOMPARE(session.weighingStatus().stable, speaks);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(rowAt(rows, i).weight, std::optional(2.0));
        QCOMPARE(rowAt(rows, i).stable, speaks ? std::optional(true) : std::nullopt);
    }
    QCOMPARE(recorded.size(), rows.size()); // one record per weighing is not asked for

    // The next "OK" asks again: a controller with the status is asked for
    // its division again, an older one gets one more question, no more.
    m_peer->clear();
    m_peer->send("OK\r\n");
    QVERIFY(m_peer->waitFor(QStringLiteral("PV01?"), 2));
    QVERIFY(m_peer->commands().size() >= 2);
    QCOMPARE(m_peer->commands().at(0).text, QStringLiteral("ST01?"));
    if (speaks) {
        QCOMPARE(m_peer->count(QStringLiteral("SV07?")), 1);
        QVERIFY(m_peer->count(QStringLiteral("ST01?")) >= 2);
    } else {
        QCOMPARE(m_peer->count(QStringLiteral("ST01?")), 1);
    }
    QCOMPARE(session.speaksStatus(), speaks);
}

void SessionTest::rowsCarryTheStatusThatFollowsThem()
{
    ScriptedScale scale(*m_peer,
                        {{"PV01=1.000", "M--"},
                         {"PV01=2.000", "S--"},
                         {"ERR: over range", "M-O"},
                         {"PV01=3.000", ""}, // its status never comes
                         {"PV01=0.000", "SZ-"}},
                        true);
    ScaleSession &session = startSession();
    LinkTrace trace(session.link());
    QSignalSpy rows(&session, &ScaleSession::rowReceived);
    QSignalSpy statuses(&session, &ScaleSession::weighingStatusChanged);
    QSignalSpy states(&session, &ScaleSession::stateChanged);
    QVERIFY(waitForRows(rows, 5));

    // A loaded machine may hold the answer to the question after "OK" back
    // until the first poll is due: that poll goes before the status is known
    // to be spoken, without its own status question, and its row has none.
    const QList<LinkTrace::Event> sent = trace.sent();
    const auto firstPoll = std::find_if(sent.begin(), sent.end(), [](const LinkTrace::Event &e) {
        return e.text == QLatin1String("PV01?");
    });
    QVERIFY(firstPoll != sent.end());
    const bool firstAsked = firstPoll + 1 != sent.end() && (firstPoll + 1)->text == "ST01?";
    const QList<std::optional<double>> weights{1.0, 2.0, std::nullopt, 3.0, 0.0};
    const QList<std::optional<bool>> stable{firstAsked ? std::optional(false) : std::nullopt, true,
                                            false, std::nullopt, true};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(rowAt(rows, i).weight, weights[i]);
        QCOMPARE(rowAt(rows, i).stable, stable[i]);
    }
    QCOMPARE(rowAt(rows, 2).reply, QStringLiteral("ERR: over range"));

    // Over range came as a status of its own, and the fault ended with the
    // next weight; the last status is the stable zero.
    bool overRange = false;
    for (const auto &args : statuses)
        overRange |= args.at(0).value<devicelink::WeighingStatus>().overRange;
    QVERIFY(overRange);
    QVERIFY(std::any_of(states.begin(), states.end(), [](const QList<QVariant> &args) {
        return args.at(0).value<ScaleSession::State>() == ScaleSession::State::Fault;
    }));
    QCOMPARE(session.state(), ScaleSession::State::Connected);
    QTRY_VERIFY(session.weighingStatus().centreOfZero);
    QVERIFY(session.weighingStatus().stable);

    // Polling stopped: the status is no longer known.
    session.stopPolling();
    QVERIFY(!session.weighingStatus().known);
}

void SessionTest::refusedTareIsNoFault()
{
    // The refusal comes at the end of the controller's wait for a stable
    // scale, here between a poll and its answer, where a fault would stand.
    const Reading moving{"PV01=2.000", "M--"};
    ScriptedScale scale(
        *m_peer, {moving, moving, moving, {"ERR: in motion\r\nPV01=2.000", "M--"}, moving}, true);
    ScaleSession &session = startSession();
    QSignalSpy rows(&session, &ScaleSession::rowReceived);
    QSignalSpy refused(&session, &ScaleSession::commandRefused);
    QSignalSpy faults(&session, &ScaleSession::faultReported);
    QSignalSpy stale(&session, &ScaleSession::weightStale);
    QVERIFY(waitForRows(rows, 1));
    session.tare();
    QVERIFY(m_peer->waitFor(QStringLiteral("TARE")));

    QVERIFY(waitForRows(rows, 5));
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.at(0).at(0).toString(), QStringLiteral("ERR: in motion"));
    QCOMPARE(faults.size(), 0);
    QCOMPARE(stale.size(), 0);
    QCOMPARE(session.state(), ScaleSession::State::Connected);
    for (const auto &args : rows)
        QCOMPARE(args.at(0).value<record::WeightRow>().weight, std::optional(2.0));
}

void SessionTest::setValuesFollowTheController_data()
{
    QTest::addColumn<bool>("speaks");
    QTest::newRow("controller with a status") << true;
    QTest::newRow("older controller") << false;
}

void SessionTest::setValuesFollowTheController()
{
    QFETCH(bool, speaks);
    ScriptedScale scale(*m_peer, {{"PV01=2.000", "S--"}}, speaks);
    ScaleSession &session = startSession();
    QSignalSpy rows(&session, &ScaleSession::rowReceived);
    QVERIFY(waitForRows(rows, 1));
    QSignalSpy received(&session, &ScaleSession::setValueReceived);
    const auto setValueCommands = [this] {
        QStringList sent;
        for (const QString &text : wire())
            if (text.startsWith(QLatin1String("SV0")))
                sent << text;
        return sent;
    };
    const QString last = speaks ? QStringLiteral("SV08") : QStringLiteral("SV06");

    m_peer->clear();
    session.readSetValues();
    QVERIFY(m_peer->waitFor(last + u'?'));
    QStringList expected{"SV01?", "SV02?", "SV03?", "SV04?", "SV05?", "SV06?"};
    if (speaks)
        expected << "SV07?"
                 << "SV08?";
    QCOMPARE(setValueCommands(), expected);
    QTRY_COMPARE(received.size(), expected.size());

    // Division and motion band go out only to a controller that has them;
    // one of them not a number refuses the whole send only then.
    m_peer->clear();
    std::array<QString, 9> fields{"", "10", "1.5", "1", "2", "3", "4", "0.01", "3"};
    QVERIFY(session.sendSetValues(fields));
    QVERIFY(m_peer->waitFor(last + u'=' + (speaks ? "3" : "4")));
    expected = {"SV01=10", "SV02=1.5", "SV03=1", "SV04=2", "SV05=3", "SV06=4"};
    if (speaks)
        expected << "SV07=0.01"
                 << "SV08=3";
    QCOMPARE(setValueCommands(), expected);
    if (speaks) // as the controller echoed it
        QTRY_COMPARE(session.division(), std::optional<double>(0.01f));

    m_peer->clear();
    fields[7] = QStringLiteral("fine");
    QCOMPARE(session.sendSetValues(fields), !speaks);
    session.sendCommands({QStringLiteral("MARK")}); // after anything the send queued
    QVERIFY(m_peer->waitFor(QStringLiteral("MARK")));
    QCOMPARE(setValueCommands().size(), speaks ? 0 : 6);
}

void SessionTest::recordStableKeepsOneRowPerWeighing()
{
    // 0 -> 2 kg -> 0 -> 3 kg -> 0, settling each time.
    ScriptedScale scale(*m_peer,
                        {{"PV01=0.000", "SZ-"},
                         {"PV01=0.700", "M--"},
                         {"PV01=2.000", "M--"},
                         {"PV01=2.000", "S--"},
                         {"PV01=2.000", "S--"},
                         {"PV01=1.100", "M--"},
                         {"PV01=0.000", "SZ-"},
                         {"PV01=3.000", "M--"},
                         {"PV01=3.000", "S--"},
                         {"PV01=3.000", "S--"},
                         {"PV01=0.000", "M--"},
                         {"PV01=0.000", "SZ-"}},
                        true);
    ScaleSession &session = startSession();
    session.setRecordStable(true);
    const QString file = m_dir->filePath(QStringLiteral("weights.csv"));
    QVERIFY(session.recorder().start(file));
    QSignalSpy rows(&session, &ScaleSession::rowReceived);
    QSignalSpy recorded(&session, &ScaleSession::rowRecorded);
    QSignalSpy unknown(&session, &ScaleSession::stabilityUnknown);
    QVERIFY(waitForRows(rows, 14));

    QCOMPARE(recorded.size(), 2);
    QCOMPARE(recorded.at(0).at(0).value<record::WeightRow>().weight, std::optional(2.0));
    QCOMPARE(recorded.at(1).at(0).value<record::WeightRow>().weight, std::optional(3.0));
    QCOMPARE(unknown.size(), 0);
    session.recorder().stop();
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QByteArray("time,weight,reply,state\r"));
    QVERIFY2(lines[1].endsWith(",2,PV01=2.000,stable\r"), lines[1].constData());
    QVERIFY2(lines[2].endsWith(",3,PV01=3.000,stable\r"), lines[2].constData());
}

void SessionTest::recordStableWithoutAStatusRecordsEveryRow()
{
    ScriptedScale scale(*m_peer, {{"PV01=0.000", ""}, {"PV01=2.000", ""}}, false);
    ScaleSession &session = startSession();
    session.setRecordStable(true);
    QSignalSpy rows(&session, &ScaleSession::rowReceived);
    QSignalSpy recorded(&session, &ScaleSession::rowRecorded);
    QSignalSpy unknown(&session, &ScaleSession::stabilityUnknown);
    QVERIFY(waitForRows(rows, 3));
    QCOMPARE(unknown.size(), 1);
    QCOMPARE(recorded.size(), rows.size());
    QCOMPARE(rowAt(rows, 0).stable, std::nullopt);

    // Asked for again once the answer is known: said again at once.
    session.setRecordStable(false);
    session.setRecordStable(true);
    QCOMPARE(unknown.size(), 2);
}

// The first "ST01?" answered only after the first poll has gone: the
// controller counts as one without a status, and the late answer says nothing.
void SessionTest::lateFirstStatusIsNotTaken()
{
    const auto polls = std::make_shared<int>(0);
    m_peer->setResponder([polls](const QString &command) -> QByteArray {
        if (command == QLatin1String("AT"))
            return "OK\r\n";
        if (command == QLatin1String("PV01?"))
            return ++*polls == 1 ? "PV01=2.000\r\nST01=S--\r\n" : "PV01=2.000\r\n";
        return {};
    });
    ScaleSession &session = startSession();
    QSignalSpy rows(&session, &ScaleSession::rowReceived);
    QSignalSpy statuses(&session, &ScaleSession::weighingStatusChanged);
    QVERIFY(waitForRows(rows, 3));

    QCOMPARE(session.statusSupport(), control::StatusSupport::NotSpoken);
    QVERIFY(!session.weighingStatus().known);
    QCOMPARE(statuses.size(), 0);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(rowAt(rows, i).stable, std::nullopt);
    QCOMPARE(m_peer->count(QStringLiteral("ST01?")), 1);
}

// A division lost on the line is asked for again with the next status until
// the controller answers, then no more; a reconnection asks again.
void SessionTest::divisionIsAskedUntilAnswered()
{
    const auto questions = std::make_shared<int>(0);
    m_peer->setResponder([questions](const QString &command) -> QByteArray {
        if (command == QLatin1String("AT"))
            return "OK\r\n";
        if (command == QLatin1String("PV01?"))
            return "PV01=2.000\r\n";
        if (command == QLatin1String("ST01?"))
            return "ST01=S--\r\n";
        if (command == QLatin1String("SV07?"))
            ++*questions; // the first two lost; after the reconnection, another division
        return *questions <= 2   ? QByteArray()
               : *questions == 3 ? QByteArray("SV07=0.02\r\n")
                                 : QByteArray("SV07=0.05\r\n");
        return {};
    });
    ScaleSession &session = startSession();
    QSignalSpy rows(&session, &ScaleSession::rowReceived);
    QTRY_COMPARE_WITH_TIMEOUT(session.division(), std::optional<double>(0.02f), 20000);
    QCOMPARE(*questions, 3);
    const int seen = int(rows.size());
    QVERIFY(waitForRows(rows, seen + 3));
    QCOMPARE(m_peer->count(QStringLiteral("SV07?")), 3);

    // Unplugged and back: another controller may be there, asked afresh.
    m_peer->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(session.state() == ScaleSession::State::Lost, 10000);
    QVERIFY(m_peer->plugIn(m_dir->filePath(QStringLiteral("ports/com1"))));
    QTRY_COMPARE_WITH_TIMEOUT(session.division(), std::optional<double>(0.05f), 20000);
    QCOMPARE(*questions, 4);
}

namespace {

// One step of FaceQueue's table, and what it gave: a submission's admission,
// the command taken ("none" when nothing waits), or nothing for the rest.
QString faceStep(session::FaceQueue &queue, const QString &step)
{
    using session::Admission;
    using session::FaceCommand;
    const auto admitted = [](Admission admission) {
        switch (admission) {
        case Admission::Accepted:
            return QStringLiteral("accepted");
        case Admission::Busy:
            return QStringLiteral("busy");
        case Admission::Calibrating:
            return QStringLiteral("calibrating");
        case Admission::Offline:
            return QStringLiteral("offline");
        }
        return QString();
    };
    if (step == QLatin1String("online") || step == QLatin1String("offline"))
        queue.setOnline(step == QLatin1String("online"));
    else if (step == QLatin1String("calibrating") || step == QLatin1String("calibrated"))
        queue.setCalibrating(step == QLatin1String("calibrating"));
    else if (step == QLatin1String("poll"))
        queue.pollSent();
    else if (step == QLatin1String("tare"))
        return admitted(queue.submit({FaceCommand::Tare}));
    else if (step == QLatin1String("read"))
        return admitted(queue.submit({FaceCommand::ReadSetValues}));
    else if (step.startsWith(QLatin1String("sv")))
        return admitted(queue.submit(
            {FaceCommand::WriteSetValue, step.mid(2, 1).toInt(), step.mid(4).toDouble()}));
    else if (step.startsWith(QLatin1String("held")))
        queue.setValueHeld(step.mid(4, 1).toInt(), step.mid(6).toDouble());
    else if (step == QLatin1String("take")) {
        const auto command = queue.take();
        if (!command)
            return QStringLiteral("none");
        switch (command->kind) {
        case FaceCommand::Tare:
            return QStringLiteral("TARE");
        case FaceCommand::ReadSetValues:
            return QStringLiteral("READ");
        case FaceCommand::WriteSetValue:
            return QStringLiteral("SV%1=%2").arg(command->index).arg(command->value);
        }
    } else
        qFatal("unknown step %s", qPrintable(step));
    return {};
}

} // namespace

void SessionTest::faceQueueBoundsWhatWaits_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("results");
    QTest::newRow("no controller") << QStringList{"tare", "sv3=1", "read", "take"}
                                   << QStringList{"offline", "offline", "offline", "none"};
    // A TARE is pending until the poll after it has gone, which shows its effect.
    QTest::newRow("one tare pending")
        << QStringList{"online", "tare", "tare", "take", "tare", "poll", "tare", "take", "take"}
        << QStringList{"", "accepted", "busy", "TARE", "busy", "", "accepted", "TARE", "none"};
    QTest::newRow("the latest value, in its place")
        << QStringList{"online", "sv3=1", "tare", "sv3=2", "sv4=1", "take", "take", "take", "take"}
        << QStringList{"",      "accepted", "accepted", "accepted", "accepted",
                       "SV3=2", "TARE",     "SV4=1",    "none"};
    QTest::newRow("the value held sends nothing")
        << QStringList{"online", "held3=2.5", "sv3=2.5", "take", "sv3=5", "sv3=2.5", "take"}
        << QStringList{"", "", "accepted", "none", "accepted", "accepted", "none"};
    QTest::newRow("a value taken is held")
        << QStringList{"online", "sv3=4", "take", "sv3=4", "take", "held3=3.99", "sv3=4", "take"}
        << QStringList{"", "accepted", "SV3=4", "accepted", "none", "", "accepted", "SV3=4"};
    QTest::newRow("one reading") << QStringList{"online", "read", "read", "take", "take"}
                                 << QStringList{"", "accepted", "accepted", "READ", "none"};
    QTest::newRow("a calibration refuses and drops")
        << QStringList{"online", "sv3=1", "tare",       "calibrating", "tare",
                       "read",   "take",  "calibrated", "tare",        "take"}
        << QStringList{"",     "accepted", "accepted", "",    "calibrating", "calibrating",
                       "none", "",         "accepted", "TARE"};
    QTest::newRow("a controller gone drops and forgets")
        << QStringList{"online", "held3=2", "tare", "offline", "online",
                       "tare",   "sv3=2",   "take", "take"}
        << QStringList{"", "", "accepted", "", "", "accepted", "accepted", "TARE", "SV3=2"};
}

void SessionTest::faceQueueBoundsWhatWaits()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, results);
    session::FaceQueue queue({});
    QStringList got;
    for (const QString &step : steps)
        got << faceStep(queue, step);
    QCOMPARE(got, results);
    QVERIFY(!queue.hasPending());
}

// A face's command waits for the line to be quiet: a poll that falls due
// meanwhile goes first, wherever the face command came.
void SessionTest::duePollGoesBeforeFaceCommands()
{
    ScriptedScale scale(*m_peer, {{"PV01=2.000", "S--"}}, true);
    ScaleSession &session = startSession();
    QSignalSpy rows(&session, &ScaleSession::rowReceived);
    QVERIFY(waitForRows(rows, 2));

    session.sendCommands(QStringList(5, QStringLiteral("SV01?"))); // the user's, half a second
    QCOMPARE(session.submit({session::FaceCommand::WriteSetValue, 3, 7.5}),
             session::Admission::Accepted);
    QCoreApplication::processEvents(); // the session takes it up
    session.poll();
    QVERIFY(m_peer->waitFor(QStringLiteral("SV03=7.5"), 1, 10000));
    const QStringList sent = wire();
    const qsizetype busyEnd = sent.lastIndexOf(QStringLiteral("SV01?"));
    QCOMPARE(sent.value(busyEnd + 1), QStringLiteral("PV01?"));
    QVERIFY2(sent.indexOf(QStringLiteral("SV03=7.5")) > busyEnd + 1, qPrintable(sent.join(' ')));
    QVERIFY(m_peer->waitFor(QStringLiteral("SV03?"), 1, 10000));
}

// A line held up for many poll periods gets one poll when it frees, not one
// for every tick it missed.
void SessionTest::onePollWaitsAtATime()
{
    ScriptedScale scale(*m_peer, {{"PV01=2.000", "S--"}}, true);
    ScaleSession &session = startSession();
    QSignalSpy rows(&session, &ScaleSession::rowReceived);
    QVERIFY(waitForRows(rows, 2));
    const int periodMs = control::pollPeriodMs(1, session.cycle().timing().pollTickMs);

    session.sendCommands(QStringList(20, QStringLiteral("SV01?"))); // two seconds
    QVERIFY(m_peer->waitFor(QStringLiteral("SV01?"), 20, 20000));
    const qint64 freed = m_peer->timesOf(QStringLiteral("SV01?")).last();
    QVERIFY(QTest::qWaitFor(
        [&] {
            const auto polls = m_peer->timesOf(QStringLiteral("PV01?"));
            return std::count_if(polls.begin(), polls.end(),
                                 [freed](qint64 at) { return at >= freed; }) >= 5;
        },
        20000));
    QList<qint64> after;
    for (qint64 at : m_peer->timesOf(QStringLiteral("PV01?")))
        if (at >= freed)
            after << at;
    // Polls that piled up would come 0.1 s apart; at the timer's pace, five
    // polls take at least three periods (less the timer's slack).
    QVERIFY2(after.at(4) - after.at(0) >= 2 * periodMs,
             qPrintable(QString::number(after.at(4) - after.at(0))));
}

QTEST_GUILESS_MAIN(SessionTest)
#include "tst_session.moc"
