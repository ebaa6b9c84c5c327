// kivora --headless --mqtt against a real mosquitto: what a subscriber gets,
// the retained status and last will, discovery, nothing lost across a broker
// restart and a killed program, and the refusals (password, certificate).
#include "BrokerProcess.h"
#include "MqttWatcher.h"
#include "SimProcess.h"
#include "TcpRelay.h"
#include "publish/Publisher.h"
#include "publish/Spool.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <memory>

namespace {

const QString Weight = QStringLiteral("kivora/kivora/weight");
const QString Status = QStringLiteral("kivora/kivora/status");
const QString Discovery = QStringLiteral("homeassistant/sensor/kivora_kivora/config");

// The recording's whole rows as the payloads the broker should carry.
QList<QByteArray> recordedAsMessages(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QList<QByteArray> rows = file.readAll().split('\n');
    rows.removeFirst(); // the header
    rows.removeLast();  // after the last line end: empty, or a row being written
    QList<QByteArray> messages;
    for (QByteArray row : rows) {
        row.chop(1); // CR
        const QList<QByteArray> fields = row.split(',');
        const QByteArray stable = fields.value(3) == "stable"   ? "true"
                                  : fields.value(3) == "motion" ? "false"
                                                                : "null";
        messages << "{\"time\":\"" + fields[0] +
                        "\",\"weight\":" + (fields[1].isEmpty() ? QByteArray("null") : fields[1]) +
                        ",\"reply\":\"" + fields[2] + "\",\"stable\":" + stable + "}";
    }
    return messages;
}

// Each message once, in the order it first came: QoS 1 may repeat some after
// a reconnection.
QList<QByteArray> firstArrivals(const QList<MqttWatcher::Message> &messages)
{
    QList<QByteArray> first;
    for (const auto &message : messages) {
        if (!first.contains(message.payload))
            first << message.payload;
    }
    return first;
}

QByteArray lastPayload(const QList<MqttWatcher::Message> &messages)
{
    return messages.isEmpty() ? QByteArray() : messages.last().payload;
}

} // namespace

class MqttTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void publishesWeightsStatusAndDiscovery();
    void nothingLostAcrossBrokerRestartAndKill();
    void refusedPasswordKeepsPolling();
    void tlsTrustsOnlyTheGivenCa();
    void windowPublishesAndStopsOnTerm();
    void restartAfterPartitionStaysOnline();
    void markSavedWhenNoWeightFollows();
    void onePerWeighingIsWhatTheBrokerGets();
    void olderControllerGivesStableNull();

private:
    enum class Face { Headless, Window };
    void startProgram(QProcess &process, const QStringList &options,
                      const QString &password = QStringLiteral("kivora-pass"),
                      Face face = Face::Headless);
    QStringList mqttOptions() const;
    qsizetype recordedRows() const { return recordedAsMessages(recording()).size(); }
    QString recording() const { return m_dir->filePath("weights.csv"); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<BrokerProcess> m_broker;
};

void MqttTest::init()
{
    if (qEnvironmentVariableIsEmpty("KIVORA_PROGRAM"))
        QSKIP("KIVORA_PROGRAM is not set (the test runner sets it)");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("ports")));
    QVERIFY(QFile::link(qEnvironmentVariable("KIVORA_PROGRAM"), m_dir->filePath("kivora")));
    // Polled every 0.5 s.
    QFile ini(m_dir->filePath("kivora.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("1,\"9600\",0\r\n\"Load\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n");
    ini.close();
    m_sim = std::make_unique<SimProcess>();
    QVERIFY(m_sim->start(m_dir->filePath("ports/com1")));
    m_broker = std::make_unique<BrokerProcess>();
    QVERIFY2(m_broker->prepare({{"kivora", "kivora-pass"}, {"watcher", "watcher-pass"}}),
             qPrintable(m_broker->error()));
    QVERIFY2(m_broker->start(), qPrintable(m_broker->error()));
}

void MqttTest::cleanup()
{
    m_broker.reset();
    m_sim.reset();
    m_dir.reset();
}

QStringList MqttTest::mqttOptions() const
{
    return {"--headless", "--record", recording(), "--mqtt",
            QStringLiteral("mqtt://kivora@127.0.0.1:%1").arg(m_broker->port())};
}

void MqttTest::startProgram(QProcess &process, const QStringList &options, const QString &password,
                            Face face)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    if (face == Face::Window)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The password as a service would give it: never on the command line.
    env.insert(QStringLiteral("KIVORA_MQTT_PASSWORD"), password);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_dir->path());
    process.start(m_dir->filePath("kivora"), options);
    QVERIFY(process.waitForStarted());
}

void MqttTest::publishesWeightsStatusAndDiscovery()
{
    MqttWatcher dashboard("dashboard", false);
    QVERIFY(dashboard.connectTo(m_broker->port(), "watcher", "watcher-pass"));
    QProcess program;
    startProgram(program, mqttOptions());
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.messages(Weight).size() >= 3, 20000);
    QCOMPARE(lastPayload(dashboard.messages(Status)), QByteArray("online"));

    // One that comes later finds the status and the discovery kept.
    MqttWatcher late("late", false);
    QVERIFY(late.connectTo(m_broker->port(), "watcher", "watcher-pass"));
    QTRY_VERIFY(!late.messages(Discovery).isEmpty() && !late.messages(Status).isEmpty());
    QVERIFY(late.messages(Status).first().retained);
    QCOMPARE(late.messages(Status).first().payload, QByteArray("online"));
    QVERIFY(late.messages(Discovery).first().retained);
    const QJsonObject discovery =
        QJsonDocument::fromJson(late.messages(Discovery).first().payload).object();
    QCOMPARE(discovery.value("state_topic").toString(), Weight);
    QCOMPARE(discovery.value("availability_topic").toString(), Status);

    // Killed: the broker says "offline" for it (the last will).
    ::kill(pid_t(program.processId()), SIGKILL);
    QVERIFY(program.waitForFinished(5000));
    QTRY_COMPARE_WITH_TIMEOUT(lastPayload(dashboard.messages(Status)), QByteArray("offline"),
                              10000);

    // Started again and stopped cleanly: "online", then "offline" of its own.
    startProgram(program, mqttOptions());
    QTRY_COMPARE_WITH_TIMEOUT(lastPayload(dashboard.messages(Status)), QByteArray("online"), 15000);
    const qsizetype weights = dashboard.messages(Weight).size();
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.messages(Weight).size() >= weights + 2, 15000);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QTRY_COMPARE(lastPayload(dashboard.messages(Status)), QByteArray("offline"));
    // A clean stop with the broker there leaves nothing to send again.
    publish::Spool spool(m_dir->filePath("kivora.mqtt-spool"));
    QString spoolError;
    QVERIFY2(spool.open(&spoolError), qPrintable(spoolError));
    QCOMPARE(spool.pending(), 0);
    MqttWatcher after("after", false);
    QVERIFY(after.connectTo(m_broker->port(), "watcher", "watcher-pass"));
    QTRY_VERIFY(!after.messages(Status).isEmpty());
    QCOMPARE(after.messages(Status).first().payload, QByteArray("offline"));

    // Each message is a recorded row, word for word, and every row went out
    // but at most the one being written at the kill.
    const QList<QByteArray> recorded = recordedAsMessages(recording());
    const QList<QByteArray> published = firstArrivals(dashboard.messages(Weight));
    for (const QByteArray &message : published)
        QVERIFY2(recorded.contains(message), message.constData());
    QVERIFY2(published.size() >= recorded.size() - 1,
             qPrintable(QStringLiteral("%1 of %2").arg(published.size()).arg(recorded.size())));
}

void MqttTest::nothingLostAcrossBrokerRestartAndKill()
{
    // A line controller with a persistent session: the broker keeps what
    // comes for it while it is away.
    MqttWatcher controller("line-controller", true);
    QVERIFY(controller.connectTo(m_broker->port(), "watcher", "watcher-pass"));
    QProcess program;
    startProgram(program, mqttOptions());
    QTRY_VERIFY_WITH_TIMEOUT(controller.messages(Weight).size() >= 3, 20000);

    // The broker goes away; weights go on being recorded and kept.
    m_broker->stop();
    qsizetype rows = recordedRows();
    QTRY_VERIFY_WITH_TIMEOUT(recordedRows() >= rows + 3, 15000);
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += program.readAllStandardError())
                                 .contains("MQTT: cannot "
                                           "publish"),
                             15000);

    // Killed meanwhile, and started again while the broker is still down.
    ::kill(pid_t(program.processId()), SIGKILL);
    QVERIFY(program.waitForFinished(5000));
    startProgram(program, mqttOptions());
    rows = recordedRows();
    QTRY_VERIFY_WITH_TIMEOUT(recordedRows() >= rows + 3, 15000);

    // Back: the backlog arrives, oldest first, and new weights after it.
    QVERIFY2(m_broker->start(), qPrintable(m_broker->error()));
    const QByteArray newest = recordedAsMessages(recording()).last();
    QTRY_VERIFY_WITH_TIMEOUT(firstArrivals(controller.messages(Weight)).contains(newest), 40000);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
    const QList<QByteArray> recorded = recordedAsMessages(recording());
    QTRY_VERIFY_WITH_TIMEOUT(firstArrivals(controller.messages(Weight)).contains(recorded.last()),
                             15000);

    // The same rows in the same order; at most the one being written when
    // the program was killed may be missing.
    const QList<QByteArray> published = firstArrivals(controller.messages(Weight));
    int skipped = 0;
    qsizetype at = 0;
    for (const QByteArray &row : recorded) {
        if (at < published.size() && published[at] == row) {
            ++at;
            continue;
        }
        ++skipped;
        QVERIFY2(skipped <= 1, row.constData());
    }
    QCOMPARE(at, published.size());
}

void MqttTest::refusedPasswordKeepsPolling()
{
    MqttWatcher dashboard("dashboard", false);
    QVERIFY(dashboard.connectTo(m_broker->port(), "watcher", "watcher-pass"));
    QProcess program;
    startProgram(program, mqttOptions(), QStringLiteral("wrong"));
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += program.readAllStandardError()).contains("not authori"),
                             15000);
    QVERIFY2(errors.contains("MQTT: cannot publish to mqtt://kivora@127.0.0.1"),
             errors.constData());
    QVERIFY(!errors.contains("wrong"));
    QTRY_VERIFY_WITH_TIMEOUT(recordedRows() >= 3, 15000);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(dashboard.messages(Weight).isEmpty());
    QVERIFY(dashboard.messages(Status).isEmpty());
    // Kept for when the password is put right.
    QFile spool(m_dir->filePath("kivora.mqtt-spool"));
    QVERIFY(spool.open(QIODevice::ReadOnly));
    QVERIFY(spool.readAll().count('\n') >= 3);

    // A password in the address is refused before anything starts.
    QProcess refused;
    startProgram(refused, {"--headless", "--mqtt", "mqtt://kivora:kivora-pass@127.0.0.1"});
    QVERIFY(refused.waitForFinished(10000));
    QCOMPARE(refused.exitCode(), 2);
    const QByteArray refusal = refused.readAllStandardError();
    QVERIFY2(refusal.contains("password"), refusal.constData());
    QVERIFY(!refusal.contains("kivora-pass"));
}

void MqttTest::tlsTrustsOnlyTheGivenCa()
{
    MqttWatcher dashboard("dashboard", false);
    QVERIFY(dashboard.connectTo(m_broker->port(), "watcher", "watcher-pass"));
    const QString url = QStringLiteral("mqtts://kivora@localhost:%1").arg(m_broker->tlsPort());
    QProcess program;
    startProgram(program, {"--headless", "--mqtt", url, "--mqtt-ca", m_broker->caFile()});
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.messages(Weight).size() >= 2, 20000);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);

    // Without the CA the system's trust store decides, and it does not know it.
    const qsizetype weights = dashboard.messages(Weight).size();
    startProgram(program, {"--headless", "--mqtt", url});
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += program.readAllStandardError())
                                 .contains("certificate "
                                           "verify failed"),
                             15000);
    QByteArray rows;
    QTRY_VERIFY_WITH_TIMEOUT((rows += program.readAllStandardOutput()).count('\n') >= 4, 15000);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(dashboard.messages(Weight).size(), weights);
}

// The window publishes under the same default prefix as headless mode, and a
// service manager's stop ends it (the window would ask before closing).
void MqttTest::windowPublishesAndStopsOnTerm()
{
    MqttWatcher dashboard("dashboard", false);
    QVERIFY(dashboard.connectTo(m_broker->port(), "watcher", "watcher-pass"));
    QProcess program;
    startProgram(program, mqttOptions().mid(1), QStringLiteral("kivora-pass"), Face::Window);
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.messages(Weight).size() >= 2, 20000);
    QCOMPARE(lastPayload(dashboard.messages(Status)), QByteArray("online"));
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QTRY_COMPARE(lastPayload(dashboard.messages(Status)), QByteArray("offline"));
}

// The network goes away under a running program, which is then killed and
// started again: the broker still holds the old connection, and drops it only
// when its keep-alive runs out. Its will ("offline") must not then stand over
// the new run's "online". Under the same client id the broker drops the old
// connection as the new one comes.
void MqttTest::restartAfterPartitionStaysOnline()
{
    MqttWatcher dashboard("dashboard", false);
    QVERIFY(dashboard.connectTo(m_broker->port(), "watcher", "watcher-pass"));
    TcpRelay network(m_broker->port());
    QVERIFY(network.listen());
    QStringList options = mqttOptions();
    options.last() = QStringLiteral("mqtt://kivora@127.0.0.1:%1").arg(network.port());
    QProcess program;
    startProgram(program, options);
    QTRY_COMPARE_WITH_TIMEOUT(lastPayload(dashboard.messages(Status)), QByteArray("online"), 20000);

    network.cut();
    ::kill(pid_t(program.processId()), SIGKILL);
    QVERIFY(program.waitForFinished(5000));
    const qsizetype statuses = dashboard.messages(Status).size();
    startProgram(program, mqttOptions());
    // The old connection is dropped: at once, or after its keep-alive (15 s
    // and half again).
    QTRY_VERIFY_WITH_TIMEOUT(network.closedByTarget() >= 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.messages(Status).mid(statuses).contains(
                                 MqttWatcher::Message{Status, "online", false}),
                             20000);
    // What the broker keeps for those who come later.
    MqttWatcher late("late", false);
    QVERIFY(late.connectTo(m_broker->port(), "watcher", "watcher-pass"));
    QTRY_VERIFY(!late.messages(Status).isEmpty());
    QCOMPARE(late.messages(Status).first().payload, QByteArray("online"));
    QCOMPARE(lastPayload(dashboard.messages(Status)), QByteArray("online"));
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
}

// The mark follows the acknowledgements also when no weight comes after
// them: the link reads a few in flight only at its next turn, seconds later.
void MqttTest::markSavedWhenNoWeightFollows()
{
    MqttWatcher dashboard("dashboard", false);
    QVERIFY(dashboard.connectTo(m_broker->port(), "watcher", "watcher-pass"));
    publish::BrokerSettings broker;
    broker.host = QStringLiteral("127.0.0.1");
    broker.port = m_broker->port();
    broker.user = QStringLiteral("kivora");
    broker.password = QStringLiteral("kivora-pass");
    const QString ini = m_dir->filePath("inside.ini");
    publish::Publisher publisher(broker, ini);
    publisher.setMarkInterval(100);
    QString error;
    QVERIFY2(publisher.start(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!dashboard.messages("kivora/inside/status").isEmpty(), 20000);
    const QDateTime time = QDateTime::currentDateTime();
    publisher.addRow({time, 1.5, QStringLiteral("PV01=1.5")});
    publisher.addRow({time, 2.5, QStringLiteral("PV01=2.5")});
    QTRY_COMPARE_WITH_TIMEOUT(dashboard.messages("kivora/inside/weight").size(), 2, 20000);
    const auto mark = [&] {
        QFile file(publish::Spool::pathBeside(ini) + ".mark");
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    };
    QTRY_COMPARE_WITH_TIMEOUT(mark(), QByteArray("2"), 20000);
}

// With --record-stable the broker gets the same one row per weighing as the
// recording: a load of 2 kg and then one of 3 kg, each once, stable, and none
// of the motion or the empty scale between them.
void MqttTest::onePerWeighingIsWhatTheBrokerGets()
{
    const QString profile = writeLoadProfile(
        m_dir->path(), "0 0 0.0002\n4 0 0.0002\n5 2 0.0002\n8 2 0.0002\n9 0 0.0002\n11 0 0.0002\n"
                       "12 3 0.0002\n");
    QVERIFY(!profile.isEmpty());
    m_sim.reset(); // the simulator without a profile lets go of the port
    m_sim = std::make_unique<SimProcess>();
    QVERIFY(m_sim->start(m_dir->filePath("ports/com1"), {"--load-profile", profile}));
    MqttWatcher dashboard("dashboard", false);
    QVERIFY(dashboard.connectTo(m_broker->port(), "watcher", "watcher-pass"));
    QProcess program;
    startProgram(program, mqttOptions() << "--record-stable");
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.messages(Weight).size() >= 2, 40000);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));

    const QList<QByteArray> published = firstArrivals(dashboard.messages(Weight));
    QCOMPARE(published, recordedAsMessages(recording()));
    QCOMPARE(published.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject row = QJsonDocument::fromJson(published[i]).object();
        QVERIFY2(std::abs(row.value("weight").toDouble() - (i + 2)) <= 0.0010001,
                 published[i].constData());
        QCOMPARE(row.value("stable"), QJsonValue(true));
    }
}

// A controller from before the weighing status: each row reaches the
// subscriber with "stable" as null, not false, through the real broker.
void MqttTest::olderControllerGivesStableNull()
{
    m_sim.reset();
    m_sim = std::make_unique<SimProcess>();
    QVERIFY(m_sim->start(m_dir->filePath("ports/com1"), {"--no-status", "--load", "1.5"}));
    MqttWatcher dashboard("dashboard", false);
    QVERIFY(dashboard.connectTo(m_broker->port(), "watcher", "watcher-pass"));
    QProcess program;
    startProgram(program, mqttOptions());
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.messages(Weight).size() >= 3, 20000);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));

    for (const auto &message : dashboard.messages(Weight)) {
        QVERIFY2(message.payload.endsWith(",\"stable\":null}"), message.payload.constData());
        const QJsonObject row = QJsonDocument::fromJson(message.payload).object();
        QVERIFY2(row.contains("stable") && row.value("stable").isNull(),
                 message.payload.constData());
        QCOMPARE(row.value("weight").toDouble(), 1.5);
    }
}

QTEST_GUILESS_MAIN(MqttTest)
#include "tst_mqtt.moc"
