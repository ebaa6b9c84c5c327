// Publishing to a broker without one: the --mqtt options, the messages and the
// spool that keeps the weights until the broker has them.
#include "cli/BrokerOptions.h"
#include "cli/CommandLine.h"
#include "publish/Messages.h"
#include "publish/Publisher.h"
#include "publish/Spool.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <atomic>
#include <cctype>

using publish::BrokerSettings;
using publish::Spool;

class PublishTest : public QObject {
    Q_OBJECT
private slots:
    void brokerUrl_data();
    void brokerUrl();
    void passwordNeverShown_data();
    void passwordNeverShown();
    void commandLine_data();
    void commandLine();
    void passwordFromFileOrEnvironment();
    void passwordFileOthersCanRead();
    void topicPrefix_data();
    void topicPrefix();
    void unpublishablePrefix_data();
    void unpublishablePrefix();
    void clientIdPerScale();
    void weightMessage_data();
    void weightMessage();
    void discovery();

    void spoolKeepsOrderAcrossReopen();
    void spoolSkipsTornAndDamagedRecords();
    void spoolCompactsWithoutLosingOrRepeating();
    void spoolFullKeepsTheOldest();
    void spoolFullMakesRoomOnlyForAQuarter();
    void spoolReadsALargeFileInPieces();
    void spoolRefusesAMarkItCannotRead();
    void publisherMakesItsFolder();
    void publisherKeepsRowsWhileTheSpoolIsRead();
};

void PublishTest::brokerUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port"); // 0: refused
    QTest::addColumn<QString>("refusal");

    QTest::newRow("plain") << "mqtt://broker.local" << false << ""
                           << "broker.local" << 1883 << "";
    QTest::newRow("user, port") << "mqtt://line4@10.0.0.5:1884" << false << "line4"
                                << "10.0.0.5" << 1884 << "";
    QTest::newRow("tls default port") << "MQTTS://u@h/" << true << "u"
                                      << "h" << 8883 << "";
    QTest::newRow("ipv6") << "mqtt://[::1]:1999" << false << ""
                          << "::1" << 1999 << "";
    QTest::newRow("encoded user") << "mqtt://a%40b@h" << false << "a@b"
                                  << "h" << 1883 << "";
    QTest::newRow("password") << "mqtt://u:secret@h" << false << ""
                              << "" << 0 << "password";
    QTest::newRow("empty password") << "mqtt://u:@h" << false << ""
                                    << "" << 0 << "password";
    QTest::newRow("other scheme") << "http://h" << false << ""
                                  << "" << 0 << "mqtt://";
    QTest::newRow("no scheme") << "h:1883" << false << ""
                               << "" << 0 << "mqtt://";
    QTest::newRow("no host") << "mqtt://u@:1883" << false << ""
                             << "" << 0 << "no host";
    QTest::newRow("empty user") << "mqtt://@h" << false << ""
                                << "" << 0 << "no user";
    QTest::newRow("port 0") << "mqtt://h:0" << false << ""
                            << "" << 0 << "1 to 65535";
    QTest::newRow("port too big") << "mqtt://h:65536" << false << ""
                                  << "" << 0 << "1 to 65535";
    QTest::newRow("port sign") << "mqtt://h:+1" << false << ""
                               << "" << 0 << "1 to 65535";
    QTest::newRow("no port") << "mqtt://h:" << false << ""
                             << "" << 0 << "no port";
    QTest::newRow("path") << "mqtt://h/topic" << false << ""
                          << "" << 0 << "no path";
    QTest::newRow("unclosed ipv6") << "mqtt://[::1" << false << ""
                                   << "" << 0 << "\"]\"";
}

void PublishTest::brokerUrl()
{
    QFETCH(QString, url);
    QFETCH(int, port);
    QString error;
    const auto settings = cli::parseBrokerUrl(url, &error);
    if (port == 0) {
        QVERIFY(!settings);
        QFETCH(QString, refusal);
        QVERIFY2(error.contains(refusal), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("secret")), qPrintable(error));
        return;
    }
    QVERIFY2(settings, qPrintable(error));
    QTEST(settings->tls, "tls");
    QTEST(settings->user, "user");
    QTEST(settings->host, "host");
    QCOMPARE(settings->port, port);
}

// What stands after the user's colon is a password, wherever the address
// goes wrong.
void PublishTest::passwordNeverShown_data()
{
    QTest::addColumn<QString>("url");
    for (const char *url :
         {"mqtt://scale7:S3cret", "mqtts://scale7:S3cret/", "mqtt://scale7:S3cret/plant",
          "mqtt://scale7:S3cret?x", "mqtt://scale7:S3cret#", "mqtt://scale7:S3cret:1883",
          "mqtt://scale7:-S3cret", "mqtt://[::1]:S3cret", "mqtt://scale7:S3cret@",
          "mqtt://scale7:S3cret@host", "mqtt://:S3cret@host", "mqtt://scale7:S3cret@[::1",
          "http://scale7:S3cret@host", "scale7:S3cret@host"})
        QTest::newRow(url) << QString::fromLatin1(url);
}

void PublishTest::passwordNeverShown()
{
    QFETCH(QString, url);
    const cli::Invocation invocation =
        cli::parseCommandLine({"kivora", "--headless", "--mqtt", url});
    QCOMPARE(invocation.action, cli::Action::Refuse);
    QVERIFY(!invocation.error.isEmpty());
    QVERIFY2(!invocation.error.contains(QLatin1String("S3cret"), Qt::CaseInsensitive),
             qPrintable(invocation.error));
}

void PublishTest::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("refusal"); // empty: accepted

    QTest::newRow("accepted") << QStringList{"--headless",  "--mqtt",
                                             "mqtts://u@h", "--mqtt-topic",
                                             "site/line 4", "--mqtt-ca",
                                             "CA"}
                              << "";
    QTest::newRow("password in url")
        << QStringList{"--mqtt", "mqtt://u:pw@h"} << "--mqtt-password-file";
    QTest::newRow("ca without tls")
        << QStringList{"--mqtt", "mqtt://h", "--mqtt-ca", "CA"} << "mqtts://";
    QTest::newRow("ca missing") << QStringList{"--mqtt", "mqtts://h", "--mqtt-ca", "/nonexistent"}
                                << "not a readable file";
    QTest::newRow("wildcard topic")
        << QStringList{"--mqtt", "mqtt://h", "--mqtt-topic", "a/+/b"} << "wildcard";
    QTest::newRow("hash topic") << QStringList{"--mqtt", "mqtt://h", "--mqtt-topic", "a/#"}
                                << "wildcard";
    QTest::newRow("empty topic") << QStringList{"--mqtt", "mqtt://h", "--mqtt-topic", ""}
                                 << "empty";
    QTest::newRow("CR in topic") << QStringList{"--mqtt", "mqtt://h", "--mqtt-topic", "plant/s7\r"}
                                 << "U+000D";
    QTest::newRow("topic without mqtt") << QStringList{"--mqtt-topic", "a"} << "goes with --mqtt";
    QTest::newRow("password file without user")
        << QStringList{"--mqtt", "mqtt://h", "--mqtt-password-file", "CA"} << "needs a user";
    QTest::newRow("with --link") << QStringList{"--mqtt", "mqtt://h", "--link", "1", "/dev/null"}
                                 << "--list-ports";
}

void PublishTest::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString ca = dir.filePath("ca.pem");
    QFile(ca).open(QIODevice::WriteOnly);
    arguments.replaceInStrings(QRegularExpression("^CA$"), ca);
    const cli::Invocation invocation = cli::parseCommandLine(QStringList{"kivora"} + arguments);
    if (refusal.isEmpty()) {
        QVERIFY2(invocation.action != cli::Action::Refuse, qPrintable(invocation.error));
        QVERIFY(invocation.broker);
        QCOMPARE(invocation.broker->topicPrefix, QStringLiteral("site/line 4"));
        QCOMPARE(invocation.broker->caFile, ca);
        return;
    }
    QCOMPARE(invocation.action, cli::Action::Refuse);
    QVERIFY2(invocation.error.contains(refusal), qPrintable(invocation.error));
    QVERIFY2(!invocation.error.contains(QLatin1String("pw@")), qPrintable(invocation.error));
}

void PublishTest::passwordFromFileOrEnvironment()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("password"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("s3cr et\n");
    file.close();
    qputenv("KIVORA_MQTT_PASSWORD", "from-env");
    auto parsed = cli::parseCommandLine(
        {"kivora", "--mqtt", "mqtt://u@h", "--mqtt-password-file", file.fileName()});
    QVERIFY2(parsed.broker, qPrintable(parsed.error));
    QCOMPARE(parsed.broker->password, QStringLiteral("s3cr et")); // one newline dropped
    parsed = cli::parseCommandLine({"kivora", "--mqtt", "mqtt://u@h"});
    QCOMPARE(parsed.broker->password, QStringLiteral("from-env"));
    // No user, no authentication.
    parsed = cli::parseCommandLine({"kivora", "--mqtt", "mqtt://h"});
    QVERIFY(parsed.broker->user.isEmpty() && parsed.broker->password.isEmpty());
    qunsetenv("KIVORA_MQTT_PASSWORD");

    for (const QString &bad : {dir.filePath("missing"), dir.path(), QStringLiteral("/dev/zero")}) {
        parsed =
            cli::parseCommandLine({"kivora", "--mqtt", "mqtt://u@h", "--mqtt-password-file", bad});
        QCOMPARE(parsed.action, cli::Action::Refuse);
        QVERIFY2(parsed.error.contains(bad), qPrintable(parsed.error));
    }
}

void PublishTest::passwordFileOthersCanRead()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("scale7.password"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("S3cret\n");
    file.close();
    const QStringList arguments{"kivora",     "--headless",           "--mqtt",
                                "mqtt://u@h", "--mqtt-password-file", file.fileName()};
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    cli::Invocation parsed = cli::parseCommandLine(arguments);
    QVERIFY2(parsed.broker, qPrintable(parsed.error));
    QCOMPARE(parsed.broker->password, QStringLiteral("S3cret")); // used all the same
    QCOMPARE(parsed.warnings.size(), 1);
    QVERIFY2(parsed.warnings.first().contains(file.fileName()),
             qPrintable(parsed.warnings.first()));
    QVERIFY(!parsed.warnings.first().contains(QLatin1String("S3cret")));

    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    parsed = cli::parseCommandLine(arguments);
    QVERIFY(parsed.broker);
    QVERIFY(parsed.warnings.isEmpty());
}

void PublishTest::topicPrefix_data()
{
    QTest::addColumn<QString>("settingsName");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("discovery");
    QTest::newRow("plain") << "scale_m"
                           << "kivora/scale_m"
                           << "homeassistant/sensor/kivora_scale_m/config";
    QTest::newRow("dots") << "scale.left"
                          << "kivora/scale.left"
                          << "homeassistant/sensor/kivora_scale_left/config";
    QTest::newRow("wildcards") << "scale#1+"
                               << "kivora/scale_1_"
                               << "homeassistant/sensor/kivora_scale_1_/config";
    QTest::newRow("control") << "scale\r"
                             << "kivora/scale_"
                             << "homeassistant/sensor/kivora_scale_/config";
}

void PublishTest::topicPrefix()
{
    QFETCH(QString, settingsName);
    const QString prefix = publish::defaultTopicPrefix(settingsName);
    QTEST(prefix, "prefix");
    QVERIFY(publish::topicPrefixRefusal(prefix).isEmpty());
    QCOMPARE(publish::weightTopic(prefix), prefix + "/weight");
    QCOMPARE(publish::statusTopic(prefix), prefix + "/status");
    QTEST(publish::discoveryTopic(prefix), "discovery");
    QVERIFY(!publish::topicPrefixRefusal(QStringLiteral("$SYS/x")).isEmpty());
}

// Every topic under the prefix is refused by libmosquitto ("Malformed UTF-8")
// for these, at every publish.
void PublishTest::unpublishablePrefix_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    QTest::newRow("trailing CR") << "plant/scale7\r"
                                 << "U+000D";
    QTest::newRow("tab") << "plant\tscale7"
                         << "U+0009";
    QTest::newRow("NUL") << QString(QStringLiteral("plant") + QChar(0)) << "U+0000";
    QTest::newRow("DEL") << "plant\x7f"
                         << "U+007F";
    QTest::newRow("C1 control") << QString(QStringLiteral("plant") + QChar(0x85)) << "U+0085";
    QTest::newRow("noncharacter") << QString(QStringLiteral("plant") + QChar(0xFFFE)) << "U+FFFE";
    QTest::newRow("noncharacter, block")
        << QString(QStringLiteral("plant") + QChar(0xFDD0)) << "U+FDD0";
    QTest::newRow("lone surrogate") << QString(QStringLiteral("plant") + QChar(0xD800)) << "U+D800";
    QTest::newRow("wildcard and CR") << "a/+\r"
                                     << "U+000D";
    QTest::newRow("umlaut, space") << QString::fromUtf8("plant/hall 2/Waage \xc3\xa4") << "";
    QTest::newRow("outside the BMP") << QString::fromUtf8("plant/\xf0\x9f\x98\x80") << "";
}

void PublishTest::unpublishablePrefix()
{
    QFETCH(QString, prefix);
    QFETCH(QString, refusal);
    const QString why = publish::topicPrefixRefusal(prefix);
    if (refusal.isEmpty()) {
        QVERIFY2(why.isEmpty(), qPrintable(why));
        return;
    }
    QVERIFY2(why.contains(refusal), qPrintable(why));
    // Named, not repeated: the message itself holds no such character.
    for (const QChar c : why)
        QVERIFY(c.unicode() >= 0x20 && !c.isSurrogate());
}

void PublishTest::clientIdPerScale()
{
    const QByteArray id = publish::clientId("line4", "/opt/kivora/scale_m.ini");
    QCOMPARE(publish::clientId("line4", "/opt/kivora/scale_m.ini"), id); // the same scale
    QVERIFY(id.size() >= 1 && id.size() <= 23);
    for (const char c : id)
        QVERIFY2(std::isalnum(static_cast<unsigned char>(c)), id.constData());
    const QList<QByteArray> others{
        publish::clientId("line5", "/opt/kivora/scale_m.ini"),
        publish::clientId("line4", "/opt/kivora/scale_n.ini"),
        publish::clientId("line4", "/home/ann/.config/kivora/scale_m.ini"),
        publish::clientId("line4/opt/kivora", "scale_m.ini"),
    };
    for (const QByteArray &other : others)
        QVERIFY(other != id);
}

void PublishTest::weightMessage_data()
{
    QTest::addColumn<std::optional<double>>("weight");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<std::optional<bool>>("stable");
    QTest::addColumn<QByteArray>("message");
    const QByteArray time = "{\"time\":\"2026-12-13T14:03:07.123+01:00\",";
    const std::optional<bool> unknown;
    QTest::newRow("weight") << std::optional<double>(12.5) << "PV01=12.5" << unknown
                            << time + "\"weight\":12.5,\"reply\":\"PV01=12.5\",\"stable\":null}";
    QTest::newRow("stable") << std::optional<double>(12.5) << "PV01=12.5" << std::optional(true)
                            << time + "\"weight\":12.5,\"reply\":\"PV01=12.5\",\"stable\":true}";
    QTest::newRow("in motion") << std::optional<double>(12.5) << "PV01=12.5" << std::optional(false)
                               << time +
                                      "\"weight\":12.5,\"reply\":\"PV01=12.5\",\"stable\":false}";
    QTest::newRow("float digits")
        << std::optional<double>(12.34) << "PV01=12.340" << unknown
        << time + "\"weight\":12.34,\"reply\":\"PV01=12.340\",\"stable\":null}";
    QTest::newRow("exponent")
        << std::optional<double>(1.5e8) << "PV01=150000000" << unknown
        << time + "\"weight\":1.5E+08,\"reply\":\"PV01=150000000\",\"stable\":null}";
    QTest::newRow("no number")
        << std::optional<double>() << "ERR: no load cell" << std::optional(false)
        << time + "\"weight\":null,\"reply\":\"ERR: no load cell\",\"stable\":false}";
    QTest::newRow("overflow") << std::optional<double>(1e300) << "PV01=1e300" << unknown
                              << time + "\"weight\":null,\"reply\":\"PV01=1e300\",\"stable\":null}";
    QTest::newRow("escaped")
        << std::optional<double>() << "a\"b\\c\td" << unknown
        << time + "\"weight\":null,\"reply\":\"a\\\"b\\\\c\\td\",\"stable\":null}";
}

void PublishTest::weightMessage()
{
    QFETCH(std::optional<double>, weight);
    QFETCH(QString, reply);
    QFETCH(std::optional<bool>, stable);
    const QDateTime time(QDate(2026, 12, 13), QTime(14, 3, 7, 123), QTimeZone(3600));
    const QByteArray message = publish::weightMessage({time, weight, reply, stable});
    QTEST(message, "message");
    QJsonParseError error;
    const QJsonObject parsed = QJsonDocument::fromJson(message, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(parsed.value("reply").toString(), reply);
    QCOMPARE(parsed.keys().size(), 4);
    QCOMPARE(parsed.value("stable").isNull(), !stable.has_value());
}

void PublishTest::discovery()
{
    const QJsonObject config =
        QJsonDocument::fromJson(publish::discoveryMessage("plant/scale_m", "scale_m")).object();
    QCOMPARE(config.value("state_topic").toString(), QStringLiteral("plant/scale_m/weight"));
    QCOMPARE(config.value("availability_topic").toString(), QStringLiteral("plant/scale_m/status"));
    QCOMPARE(config.value("value_template").toString(), QStringLiteral("{{ value_json.weight }}"));
    QCOMPARE(config.value("unit_of_measurement").toString(), QStringLiteral("kg"));
    QCOMPARE(config.value("device_class").toString(), QStringLiteral("weight"));
    QCOMPARE(config.value("state_class").toString(), QStringLiteral("measurement"));
    QCOMPARE(config.value("unique_id").toString(), QStringLiteral("plant_scale_m"));
    const QJsonObject device = config.value("device").toObject();
    QCOMPARE(device.value("name").toString(), QStringLiteral("Kivora scale_m"));
    QCOMPARE(device.value("model").toString(), QStringLiteral("Kivora"));
}

namespace {

QList<QByteArray> payloads(Spool &spool, quint64 after = 0)
{
    QList<QByteArray> all;
    for (const Spool::Record &record : spool.after(after, 1 << 20))
        all << record.payload;
    return all;
}

QList<QByteArray> numbered(int from, int to)
{
    QList<QByteArray> list;
    for (int i = from; i <= to; ++i)
        list << "{\"n\":" + QByteArray::number(i) + '}';
    return list;
}

} // namespace

void PublishTest::spoolKeepsOrderAcrossReopen()
{
    QTemporaryDir dir;
    const QString path = Spool::pathBeside(dir.filePath("scale_m.ini"));
    QCOMPARE(path, dir.filePath("scale_m.mqtt-spool"));
    QString error;
    {
        Spool spool(path);
        QVERIFY2(spool.open(&error), qPrintable(error));
        for (const QByteArray &p : numbered(1, 5))
            QCOMPARE(spool.append(p), Spool::Added::Kept);
        QCOMPARE(payloads(spool), numbered(1, 5));
        QCOMPARE(spool.after(2, 2).first().payload, numbered(3, 3).first());
        spool.setDelivered(2);
        QVERIFY(spool.saveMark());
        spool.setDelivered(3); // not saved: sent again after a kill
    }
    Spool again(path);
    QVERIFY(again.open(&error));
    QCOMPARE(again.delivered(), quint64(3)); // the destructor saved it
    QCOMPARE(payloads(again, again.delivered()), numbered(4, 5));
    QCOMPARE(again.append("{\"n\":6}"), Spool::Added::Kept);
    QCOMPARE(again.after(5, 9).first().sequence, quint64(6)); // numbering goes on
}

void PublishTest::spoolSkipsTornAndDamagedRecords()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.mqtt-spool");
    QString error;
    {
        Spool spool(path);
        QVERIFY(spool.open(&error));
        for (const QByteArray &p : numbered(1, 3))
            spool.append(p);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray contents = file.readAll();
    const qsizetype second = contents.indexOf("{\"n\":2}");
    contents[second + 5] = '9';   // a bit of record 2 changed
    contents += "4 12ab {\"n\":"; // record 4 torn by a kill
    file.seek(0);
    file.write(contents);
    file.close();

    Spool spool(path);
    QVERIFY(spool.open(&error));
    QCOMPARE(payloads(spool), (QList<QByteArray>{numbered(1, 1).first(), numbered(3, 3).first()}));
    QCOMPARE(QFileInfo(path).size(), contents.size() - 12); // the torn tail cut off
    QCOMPARE(spool.append("{\"n\":4}"), Spool::Added::Kept);
    QCOMPARE(payloads(spool, 3), numbered(4, 4));
}

void PublishTest::spoolCompactsWithoutLosingOrRepeating()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.mqtt-spool");
    QString error;
    {
        Spool spool(path);
        spool.setCompactAt(100);
        QVERIFY(spool.open(&error));
        for (const QByteArray &p : numbered(1, 40))
            spool.append(p);
        const qint64 before = spool.fileSize();
        spool.setDelivered(30);
        QVERIFY(spool.saveMark());
        QVERIFY(spool.fileSize() < before / 3); // the delivered part is gone
        QCOMPARE(payloads(spool, 30), numbered(31, 40));
        spool.append("{\"n\":41}");
        QCOMPARE(spool.after(40, 1).first().sequence, quint64(41));
    }
    // A kill after the rewrite but with an older mark resends nothing twice:
    // the records it names are gone.
    QFile mark(path + ".mark");
    QVERIFY(mark.open(QIODevice::WriteOnly | QIODevice::Truncate));
    mark.write("10\n");
    mark.close();
    Spool spool(path);
    QVERIFY(spool.open(&error));
    QCOMPARE(payloads(spool, spool.delivered()), numbered(31, 41));
    QCOMPARE(spool.append("{\"n\":42}"), Spool::Added::Kept);
    QCOMPARE(spool.after(41, 1).first().sequence, quint64(42));
}

void PublishTest::spoolFullKeepsTheOldest()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.mqtt-spool");
    QString error;
    Spool spool(path, 200);
    QVERIFY(spool.open(&error));
    int kept = 0;
    for (const QByteArray &p : numbered(1, 40)) {
        if (spool.append(p) == Spool::Added::Kept)
            ++kept;
    }
    QVERIFY(kept > 3 && kept < 40);
    QVERIFY(spool.fileSize() <= 200);
    QCOMPARE(payloads(spool), numbered(1, kept));
    // Room again once the broker took the older ones.
    spool.setDelivered(kept);
    QCOMPARE(spool.append("{\"n\":99}"), Spool::Added::Kept);
    QCOMPARE(payloads(spool, kept), QList<QByteArray>{"{\"n\":99}"});
}

// When the spool is full and the broker takes one record at a time, the
// whole file is not copied for every weight: room is made once a quarter of
// the limit has been delivered.
void PublishTest::spoolFullMakesRoomOnlyForAQuarter()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.mqtt-spool");
    QString error;
    Spool spool(path, 2000);
    QVERIFY(spool.open(&error));
    int kept = 0;
    for (const QByteArray &p : numbered(1, 200))
        kept += spool.append(p) == Spool::Added::Kept;
    QVERIFY(kept > 20 && kept < 200);
    spool.setDelivered(1);
    QCOMPARE(spool.append("{\"n\":201}"), Spool::Added::Full);
    QCOMPARE(QFileInfo(path).size(), spool.fileSize()); // not rewritten
    spool.setDelivered(kept / 3); // a third of the records, over a quarter of the bytes
    QCOMPARE(spool.append("{\"n\":202}"), Spool::Added::Kept);
    QVERIFY(spool.fileSize() < 2000 * 3 / 4);
    QList<QByteArray> expected = numbered(kept / 3 + 1, kept);
    expected << "{\"n\":202}";
    QCOMPARE(payloads(spool, spool.delivered()), expected);
}

// A file larger than the pieces it is read in, with a line longer than any
// record (junk) and a damaged record on the pieces' borders.
void PublishTest::spoolReadsALargeFileInPieces()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.mqtt-spool");
    QString error;
    const QByteArray filler(900, 'w');
    const int count = 4000; // about 3.7 MB
    // Written here as the spool writes each record, without a sync each.
    QByteArray contents;
    for (int i = 1; i <= count; ++i) {
        const QByteArray sequence = QByteArray::number(i);
        const QByteArray payload = sequence + ' ' + filler;
        const QByteArray check = QByteArray::number(qChecksum(sequence + ' ' + payload), 16);
        contents += sequence + ' ' + check.rightJustified(4, '0') + ' ' + payload + '\n';
    }
    const qsizetype border = contents.indexOf('\n', (1 << 20) - 100) + 1;
    const qsizetype damaged = contents.indexOf(' ' + filler, border) - 3; // in the record after
    contents[damaged + 2] = 'x';
    contents.insert(contents.indexOf('\n', 2 << 20) + 1, QByteArray(3 << 20, 'j') + '\n');
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();

    Spool spool(path, 64 << 20);
    QVERIFY2(spool.open(&error), qPrintable(error));
    const QList<Spool::Record> records = spool.after(0, count);
    QCOMPARE(records.size(), count - 1);
    quint64 missing = 0;
    for (int i = 0, n = 1; i < records.size(); ++i, ++n) {
        if (records[i].payload != QByteArray::number(n) + ' ' + filler) {
            QCOMPARE(missing, quint64(0));
            missing = quint64(n);
            ++n;
        }
        QCOMPARE(records[i].payload, QByteArray::number(n) + ' ' + filler);
    }
    QVERIFY(missing > 0);
    QCOMPARE(spool.append("last"), Spool::Added::Kept);
    QCOMPARE(spool.after(quint64(count), 1).first().sequence, quint64(count + 1));
}

// Read as "nothing delivered", it would send everything kept once more.
void PublishTest::spoolRefusesAMarkItCannotRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.mqtt-spool");
    QVERIFY(QDir(dir.path()).mkdir("s.mqtt-spool.mark"));
    Spool spool(path);
    QString error;
    QVERIFY(!spool.open(&error));
    QVERIFY2(error.contains("s.mqtt-spool.mark") &&
                 error.contains(QLatin1String("directory"), Qt::CaseInsensitive),
             qPrintable(error));
}

// The settings' folder may not be there yet (a new user's own folder); a
// folder that cannot be made is named with the system's reason.
void PublishTest::publisherMakesItsFolder()
{
    QTemporaryDir dir;
    publish::BrokerSettings broker;
    broker.host = QStringLiteral("127.0.0.1");
    broker.port = 9;
    const QString folder = dir.filePath("home/.config/kivora");
    {
        publish::Publisher publisher(broker, folder + "/kivora.ini");
        QString error;
        QVERIFY2(publisher.start(&error), qPrintable(error));
        publisher.finish(0);
    }
    QVERIFY(QFileInfo::exists(folder + "/kivora.mqtt-spool"));
    for (const QString &made : {dir.filePath("home"), dir.filePath("home/.config"), folder})
        QCOMPARE(QFile::permissions(made) & 0x0077, QFile::Permissions()); // owner's alone

    QFile blocker(dir.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    publish::Publisher publisher(broker, dir.filePath("file/kivora/kivora.ini"));
    QString error;
    QVERIFY(!publisher.start(&error));
    QVERIFY2(error.contains(dir.filePath("file/kivora")) && error.contains("Not a directory"),
             qPrintable(error));
}

// A full spool takes a while to read, and the caller polls meanwhile: start()
// returns once the spool is taken, the reading goes on on the publishing
// thread, and the rows that come meanwhile are kept after the records read,
// in order. A second program still finds the spool taken at once.
void PublishTest::publisherKeepsRowsWhileTheSpoolIsRead()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("scale_m.ini");
    const int kept = 300000; // about 20 MB: read in a few hundred ms at best
    {
        QFile file(Spool::pathBeside(ini));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray piece;
        for (int i = 1; i <= kept; ++i) {
            const QByteArray sequence = QByteArray::number(i);
            const QByteArray payload = "{\"n\":" + sequence + "}";
            const QByteArray check = QByteArray::number(qChecksum(sequence + ' ' + payload), 16);
            piece += sequence + ' ' + check.rightJustified(4, '0') + ' ' + payload + '\n';
            if (piece.size() > (1 << 20) || i == kept) {
                const QByteArray chunk = std::exchange(piece, {});
                QCOMPARE(file.write(chunk), qint64(chunk.size()));
            }
        }
    }
    BrokerSettings broker;
    broker.host = QStringLiteral("127.0.0.1");
    broker.port = 9; // nothing listens: every row stays in the spool
    QString error;
    QList<qsizetype> waiting;
    std::atomic<bool> read{false};
    {
        publish::Publisher publisher(broker, ini);
        connect(
            &publisher, &publish::Publisher::spoolRead, &publisher,
            [&read](qsizetype) { read = true; }, Qt::DirectConnection);
        QSignalSpy spoolRead(&publisher, &publish::Publisher::spoolRead);
        QVERIFY2(publisher.start(&error), qPrintable(error));
        const QDateTime time = QDateTime::currentDateTimeUtc();
        for (int i = 1; i <= 5; ++i)
            publisher.addRow({time.addMSecs(i), 10.0 + i, QStringLiteral("PV01=%1").arg(10 + i)});
        QVERIFY2(!read, "the spool was read before start() returned");

        publish::Publisher second(broker, ini);
        QVERIFY(!second.start(&error));
        QVERIFY2(error.contains("Another program"), qPrintable(error));

        QVERIFY(spoolRead.wait(60000));
        waiting << spoolRead.first().first().value<qsizetype>();
        publisher.finish(0);
    }
    QCOMPARE(waiting, QList<qsizetype>{kept});
    Spool spool(Spool::pathBeside(ini));
    QVERIFY2(spool.open(&error), qPrintable(error));
    QCOMPARE(spool.pending(), qsizetype(kept + 5));
    const QList<Spool::Record> last = spool.after(quint64(kept - 1), 10);
    QCOMPARE(last.size(), 6);
    QCOMPARE(last.first().payload, QByteArray("{\"n\":") + QByteArray::number(kept) + '}');
    for (int i = 1; i <= 5; ++i) {
        QCOMPARE(last[i].sequence, quint64(kept + i));
        QVERIFY2(last[i].payload.contains("\"reply\":\"PV01=" + QByteArray::number(10 + i) + '"'),
                 last[i].payload.constData());
    }
}

QTEST_GUILESS_MAIN(PublishTest)
#include "tst_publish.moc"
