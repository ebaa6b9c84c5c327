// The scale session against a scripted controller on a pseudo-terminal: the
// weighing status asked for once and then with every poll, rows carrying it,
// a refused tare, the set values a controller with a status has, and one
// record per weighing. A controller without the status works as before.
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

QTEST_GUILESS_MAIN(SessionTest)
#include "tst_session.moc"
