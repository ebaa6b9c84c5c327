/*
 * Checks the web layer's decision functions without running a server: routing a method and path to
 * a resource, the status that refuses a write, same-origin matching, the weighings limit, parsing
 * users files and checking passwords, set-value JSON bodies, and the state JSON and metrics text
 * built from a session::Reading. A last group checks when the command line warns that passwords
 * travel in clear. Most slots come in pairs: the _data slot lists rows, and its twin fetches them
 * and compares one function's result. weighing() builds one fixed reading; the state and metrics
 * checks each copy and alter it.
 */
#include "cli/HttpOptions.h"
#include "session/LiveState.h"
#include "web/Json.h"
#include "web/Metrics.h"
#include "web/Routes.h"
#include "web/Users.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

// The HTTP face's decisions, without a server: which path answers which
// method, when a write is refused, what the JSON and the metrics say, and
// which users files are taken.
class WebRulesTest : public QObject {
    Q_OBJECT
private slots:
    void routes_data();
    void routes();
    void writeRefusals_data();
    void writeRefusals();
    void origins_data();
    void origins();
    void weighingsLimit_data();
    void weighingsLimit();
    void userFiles_data();
    void userFiles();
    void bcryptChecks();
    void setValueBodies_data();
    void setValueBodies();
    void stateJson_data();
    void stateJson();
    void metrics();
    void clearPasswordWarning_data();
    void clearPasswordWarning();
};

namespace {

// A connected reading with a weight of 12.5 that is 400 ms old. stateJson is expected to report
// age_s 0.4 from weightAgeMs and polls 42 from weightReplies plus faultReplies, 41 + 1.
session::Reading weighing()
{
    session::Reading reading;
    reading.connected = true;
    // A UTC time with milliseconds; stateJson must write it so that parsing it back gives the same
    // moment.
    reading.time = QDateTime(QDate(2026, 12, 14), QTime(9, 30, 0, 250), Qt::UTC);
    reading.weight = 12.5;
    reading.weightAgeMs = 400;
    // From these six flags the expected state JSON reads stable=true, zero=false and range=null.
    reading.status = {true, true, false, false, false, false};
    reading.division = 0.005;
    // stateJson copies statusText unchanged into its "status" field.
    reading.statusText = QStringLiteral("COM:1 Baud:9600 COM data: PV01=12.500");
    reading.weightReplies = 41;
    reading.faultReplies = 1;
    return reading;
}

} // namespace

void WebRulesTest::routes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    // 0 means the route serves the method. Allow is only checked for 405 rows.
    QTest::addColumn<int>("status"); // 0: served; 404, 405
    QTest::addColumn<QByteArray>("allow");
    QTest::addColumn<bool>("write");

    QTest::newRow("page") << QByteArray("GET") << QByteArray("/") << 0 << QByteArray() << false;
    QTest::newRow("page head") << QByteArray("HEAD") << QByteArray("/") << 0 << QByteArray()
                               << false;
    QTest::newRow("script") << QByteArray("GET") << QByteArray("/app.js") << 0 << QByteArray()
                            << false;
    // A known path with a method it does not take gives 405, and Allow lists the methods it does
    // take. Every GET resource shown here also takes HEAD.
    QTest::newRow("post to page") << QByteArray("POST") << QByteArray("/") << 405
                                  << QByteArray("GET, HEAD") << false;
    QTest::newRow("state") << QByteArray("GET") << QByteArray("/api/v1/state") << 0 << QByteArray()
                           << false;
    QTest::newRow("delete state") << QByteArray("DELETE") << QByteArray("/api/v1/state") << 405
                                  << QByteArray("GET, HEAD") << false;
    // Only POST to tare and PUT to setvalues count as writes. A refused method on a writing path,
    // such as a GET to tare, is not a write.
    QTest::newRow("tare") << QByteArray("POST") << QByteArray("/api/v1/tare") << 0 << QByteArray()
                          << true;
    QTest::newRow("tare by GET") << QByteArray("GET") << QByteArray("/api/v1/tare") << 405
                                 << QByteArray("POST") << false;
    QTest::newRow("read set values")
        << QByteArray("GET") << QByteArray("/api/v1/setvalues") << 0 << QByteArray() << false;
    QTest::newRow("write set values")
        << QByteArray("PUT") << QByteArray("/api/v1/setvalues") << 0 << QByteArray() << true;
    QTest::newRow("post set values") << QByteArray("POST") << QByteArray("/api/v1/setvalues") << 405
                                     << QByteArray("GET, PUT") << false;
    QTest::newRow("metrics") << QByteArray("GET") << QByteArray("/metrics") << 0 << QByteArray()
                             << false;
    QTest::newRow("unknown") << QByteArray("GET") << QByteArray("/api/v1/nothing") << 404
                             << QByteArray() << false;
    // A trailing slash is not trimmed, so the path is unknown and gives 404.
    QTest::newRow("trailing slash")
        << QByteArray("GET") << QByteArray("/api/v1/state/") << 404 << QByteArray() << false;
    // Methods are matched case-sensitively: "get" is not GET, yet the known path still gives 405
    // rather than 404.
    QTest::newRow("case matters") << QByteArray("get") << QByteArray("/api/v1/state") << 405
                                  << QByteArray("GET, HEAD") << false;
}

void WebRulesTest::routes()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, allow);
    QFETCH(bool, write);

    const web::Route found = web::route(method, path);
    // A 404 means no resource was found; then methodAllowed, allow and write are not checked.
    QCOMPARE(found.resource.has_value(), status != 404);
    if (status == 404)
        return;
    QCOMPARE(found.methodAllowed, status == 0);
    if (status == 405)
        QCOMPARE(found.allow, allow);
    QCOMPARE(found.write, write);
}

void WebRulesTest::writeRefusals_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("loopback");
    // The status column is 0 for allowed, 403 for forbidden and 415 for a wrong content type.
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<int>("status");

    const QByteArray json("application/json");
    QTest::newRow("loopback") << false << false << true << json << QByteArray() << 0;
    // The media type is compared case-insensitively, and parameters such as charset are ignored.
    QTest::newRow("charset") << false << false << true
                             << QByteArray("Application/JSON; charset=utf-8") << QByteArray() << 0;
    // A write from another host is refused unless the user is logged in, as the next row shows.
    QTest::newRow("another host") << false << false << false << json << QByteArray() << 403;
    QTest::newRow("logged in elsewhere") << false << true << false << json << QByteArray() << 0;
    // Read-only mode refuses writes even from a logged-in user on loopback.
    QTest::newRow("read-only") << true << true << true << json << QByteArray() << 403;
    QTest::newRow("form") << false << false << true
                          << QByteArray("application/x-www-form-urlencoded") << QByteArray() << 415;
    QTest::newRow("no type") << false << false << true << QByteArray() << QByteArray() << 415;
    // The type must be application/json exactly, not merely start with it.
    QTest::newRow("json-ish") << false << false << true << QByteArray("application/jsonx")
                              << QByteArray() << 415;
    QTest::newRow("same origin") << false << false << true << json
                                 << QByteArray("http://127.0.0.1:8080") << 0;
    QTest::newRow("other origin") << false << true << true << json
                                  << QByteArray("http://evil.example") << 403;
    // The origin is checked before the content type: a foreign origin gives 403 even though the
    // type alone would give 415.
    QTest::newRow("origin before type") << false << false << true << QByteArray("text/plain")
                                        << QByteArray("http://evil.example") << 403;
}

void WebRulesTest::writeRefusals()
{
    web::WriteRequest request;
    QFETCH(bool, readOnly);
    request.readOnly = readOnly;
    QFETCH(bool, loggedIn);
    request.loggedIn = loggedIn;
    QFETCH(bool, loopback);
    request.loopback = loopback;
    QFETCH(QByteArray, contentType);
    request.contentType = contentType;
    QFETCH(QByteArray, origin);
    request.origin = origin;
    request.host = "127.0.0.1:8080";
    QTEST(web::writeRefusal(request), "status");
}

void WebRulesTest::origins_data()
{
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("same");

    QTest::newRow("same") << QByteArray("http://scale:8080") << QByteArray("scale:8080") << false
                          << true;
    // Host names compare without regard to case.
    QTest::newRow("case") << QByteArray("http://Scale:8080") << QByteArray("scale:8080") << false
                          << true;
    // An origin with no port takes the scheme's default port: 80 for http and 443 for https, as in
    // the next row, where the Host header has no port.
    QTest::newRow("default port") << QByteArray("http://scale") << QByteArray("scale:80") << false
                                  << true;
    QTest::newRow("https default")
        << QByteArray("https://scale:443") << QByteArray("scale") << true << true;
    QTest::newRow("other port") << QByteArray("http://scale:8081") << QByteArray("scale:8080")
                                << false << false;
    QTest::newRow("other host") << QByteArray("http://other:8080") << QByteArray("scale:8080")
                                << false << false;
    // The host and port must match exactly; extra text after the port makes a different origin.
    QTest::newRow("suffix") << QByteArray("http://scale:8080.evil") << QByteArray("scale:8080")
                            << false << false;
    // tls means the request came over TLS, so only an https origin can match, even when host and
    // port agree.
    QTest::newRow("scheme") << QByteArray("http://scale:443") << QByteArray("scale:443") << true
                            << false;
    QTest::newRow("ipv6") << QByteArray("http://[::1]:8080") << QByteArray("[::1]:8080") << false
                          << true;
    // The literal origin "null", an origin with user info, and a request without a Host header
    // never count as the same origin.
    QTest::newRow("null") << QByteArray("null") << QByteArray("scale:8080") << false << false;
    QTest::newRow("user") << QByteArray("http://a@scale:8080") << QByteArray("scale:8080") << false
                          << false;
    QTest::newRow("no host") << QByteArray("http://scale:8080") << QByteArray() << false << false;
}

void WebRulesTest::origins()
{
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, host);
    QFETCH(bool, tls);
    QTEST(web::sameOrigin(origin, host, tls), "same");
}

void WebRulesTest::weighingsLimit_data()
{
    QTest::addColumn<QByteArray>("limit");
    QTest::addColumn<int>("taken"); // -1: refused

    // An absent limit takes the default of 100, and 5000 is capped to 1000. Text, decimals, zero,
    // negative numbers and the value too large for an int are refused; value_or maps a refusal to
    // -1.
    QTest::newRow("default") << QByteArray() << 100;
    QTest::newRow("five") << QByteArray("5") << 5;
    QTest::newRow("capped") << QByteArray("5000") << 1000;
    QTest::newRow("huge") << QByteArray("99999999999") << -1;
    QTest::newRow("zero") << QByteArray("0") << -1;
    QTest::newRow("negative") << QByteArray("-3") << -1;
    QTest::newRow("text") << QByteArray("ten") << -1;
    QTest::newRow("real") << QByteArray("2.5") << -1;
}

void WebRulesTest::weighingsLimit()
{
    QFETCH(QByteArray, limit);
    QFETCH(int, taken);
    QCOMPARE(web::weighingsLimit(limit).value_or(-1), taken);
}

void WebRulesTest::userFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("users");
    QTest::addColumn<int>("badLine");

    // A hash line in the bcrypt layout; chopping its last character makes the "short hash" row too
    // short.
    const QByteArray hash("$2y$05$abcdefghijklmnopqrstuuabcdefghijklmnopqrstuvwxyz01234");
    // badLine counts from 1 and is 0 when every line is good.
    QTest::newRow("one") << "ann:" + hash + "\n" << 1 << 0;
    // CRLF endings and blank lines are accepted, and the $2b$ prefix is taken as well as $2y$.
    QTest::newRow("two, crlf, blank")
        << "ann:" + hash + "\r\n\r\nbob:" + QByteArray(hash).replace("2y", "2b") << 2 << 0;
    // One bad line leaves no users at all, even though the first line is good; badLine names the
    // second line.
    QTest::newRow("plain password") << "ann:" + hash + "\nbob:secret\n" << 0 << 2;
    // MD5, DES crypt and SHA-512 hashes are refused; only the bcrypt forms above are accepted.
    QTest::newRow("md5") << QByteArray("ann:$apr1$abcdefgh$abcdefghijklmnopqrstuv\n") << 0 << 1;
    QTest::newRow("crypt") << QByteArray("ann:abJnggxhB/yWI\n") << 0 << 1;
    QTest::newRow("sha512") << QByteArray("ann:$6$salt$abcdefghijklmnopqrstuvwxyz\n") << 0 << 1;
    QTest::newRow("short hash") << "ann:" + hash.chopped(1) << 0 << 1;
    QTest::newRow("no name") << ":" + hash << 0 << 1;
}

void WebRulesTest::userFiles()
{
    QFETCH(QByteArray, text);
    const web::UserFile file = web::parseUserFile(text);
    QTEST(int(file.hashes.size()), "users");
    QTEST(file.badLine, "badLine");
}

void WebRulesTest::bcryptChecks()
{
    // A hash made by htpasswd, as a user makes the file.
    const QString htpasswd = QStandardPaths::findExecutable(QStringLiteral("htpasswd"));
    // The test is skipped when the htpasswd tool is not installed.
    if (htpasswd.isEmpty())
        QSKIP("htpasswd (apache2-utils) is needed");
    QProcess make;
    // -n prints the line to stdout, -b takes the password from the arguments, and -B with -C 5
    // makes a bcrypt hash at cost 5.
    make.start(htpasswd, {"-nbB", "-C", "5", "ann", "pass word"});
    QVERIFY(make.waitForFinished(20000));
    const web::UserFile file = web::parseUserFile(make.readAllStandardOutput());
    QCOMPARE(file.hashes.size(), 1);
    web::Users users(file.hashes);
    QVERIFY(users.check("ann", "pass word"));
    QVERIFY(users.check("ann", "pass word")); // remembered
    QVERIFY(!users.check("ann", "pass wordx"));
    QVERIFY(!users.check("ann", ""));
    QVERIFY(!users.check("bob", "pass word"));
    // These 11 bytes are the right password followed by a NUL and an x; the check must refuse
    // them, so the bytes after the NUL count.
    QVERIFY(!users.check("ann", QByteArray("pass word\0x", 11)));
}

void WebRulesTest::setValueBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    // Values taken come out in ascending index order, for example "1=50 2=1.25 6=0". A leading '!'
    // means refused, and the text after it must appear in the error message.
    QTest::addColumn<QString>("taken"); // "index=value ...", or the key the refusal names

    QTest::newRow("setpoint") << QByteArray(R"({"SV03": 5})") << "3=5";
    QTest::newRow("several") << QByteArray(R"({"SV01": 50, "SV02": 1.25, "SV06": 0})")
                             << "1=50 2=1.25 6=0";
    // Capacity is stored as a whole number, so 2.5 comes back as 2. Zero and 32768 are refused.
    QTest::newRow("capacity rounds") << QByteArray(R"({"SV01": 2.5})") << "1=2";
    QTest::newRow("capacity zero") << QByteArray(R"({"SV01": 0})") << "!SV01";
    QTest::newRow("capacity large") << QByteArray(R"({"SV01": 32768})") << "!SV01";
    QTest::newRow("factor zero") << QByteArray(R"({"SV02": 0})") << "!SV02";
    QTest::newRow("negative setpoint") << QByteArray(R"({"SV04": -1})") << "!SV04";
    QTest::newRow("huge") << QByteArray(R"({"SV05": 1e300})") << "!SV05";
    // A string or a null value is refused, naming the key, even when it would convert to a number.
    QTest::newRow("text") << QByteArray(R"({"SV03": "5"})") << "!SV03";
    QTest::newRow("null") << QByteArray(R"({"SV03": null})") << "!SV03";
    // NaN is not valid JSON, so the whole body is refused as unparsable, not the key.
    QTest::newRow("NaN") << QByteArray(R"({"SV03": NaN})") << "!body";
    // A single bad value refuses the whole body, so SV03 is not taken either.
    QTest::newRow("all or nothing") << QByteArray(R"({"SV03": 5, "SV04": -2})") << "!SV04";
    QTest::newRow("unknown key") << QByteArray(R"({"SV03": 5, "SV09": 1})") << "!SV09";
    // Only SV01 to SV06 are accepted here; SV07 and SV09 are refused by name.
    QTest::newRow("division not here") << QByteArray(R"({"SV07": 0.01})") << "!SV07";
    // An empty object is refused with a message about set values, and a top-level array or
    // truncated JSON is refused as a bad body.
    QTest::newRow("empty") << QByteArray("{}") << "!set value";
    QTest::newRow("array") << QByteArray("[1]") << "!body";
    QTest::newRow("broken") << QByteArray(R"({"SV03": )") << "!body";
}

void WebRulesTest::setValueBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, taken);
    QString error;
    const auto values = web::setValuesFromJson(body, &error);
    if (taken.startsWith(QLatin1Char('!'))) {
        QVERIFY(!values);
        QVERIFY2(error.contains(taken.mid(1)), qPrintable(error));
        return;
    }
    QVERIFY2(values, qPrintable(error));
    QStringList parts;
    for (auto it = values->begin(); it != values->end(); ++it)
        parts << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    QCOMPARE(parts.join(QLatin1Char(' ')), taken);
}

void WebRulesTest::stateJson_data()
{
    QTest::addColumn<session::Reading>("reading");
    // Only the listed keys are checked, each against its JSON value; keys not listed may hold
    // anything.
    QTest::addColumn<QString>("expected"); // key=JSON value pairs that must hold, ";" between

    QTest::newRow("weighing") << weighing()
                              << R"(connected=true;weight=12.5;unit="kg";age_s=0.4;stable=true;)"
                                 R"(zero=false;range=null;fault=null;division=0.005;polls=42)";
    // Without a weight the field is null. This status reads as unstable and over range, and the
    // fault line is reported as it stands.
    session::Reading fault = weighing();
    fault.weight.reset();
    fault.fault = true;
    fault.faultLine = QStringLiteral("ERR: over range");
    fault.status = {true, false, false, true, false, false};
    QTest::newRow("fault") << fault
                           << R"(weight=null;range="over";fault="ERR: over range";stable=false)";
    session::Reading noStatus = weighing();
    noStatus.status = {};
    QTest::newRow("no status") << noStatus << "stable=null;zero=null;range=null";
    // A default Reading reports itself as disconnected, with nulls for the weight, time and age,
    // and 0 polls.
    QTest::newRow("never read") << session::Reading()
                                << "connected=false;weight=null;time=null;age_s=null;polls=0";
}

void WebRulesTest::stateJson()
{
    QFETCH(session::Reading, reading);
    QFETCH(QString, expected);
    // The scale name holds quotes, so it must be escaped and still read back exactly. The text
    // must stay on a single line.
    const QByteArray text = web::stateJson(reading, QStringLiteral("line \"2\""), false);
    QVERIFY(!text.contains('\n')); // one event data line
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    QCOMPARE(object.value("scale").toString(), QStringLiteral("line \"2\""));
    QCOMPARE(object.value("status").toString(), reading.statusText);
    QCOMPARE(object.value("writable"), QJsonValue(false));
    // The third argument alone decides the "writable" field.
    QCOMPARE(QJsonDocument::fromJson(web::stateJson(reading, QString(), true))
                 .object()
                 .value("writable"),
             QJsonValue(true));
    for (const QString &pair : expected.split(QLatin1Char(';'))) {
        const QString key = pair.section(QLatin1Char('='), 0, 0);
        const QByteArray value = pair.section(QLatin1Char('='), 1).toUtf8();
        // QJsonDocument parses only an object or an array at the top level, so the expected value
        // is wrapped in an array to parse scalars such as true or 12.5.
        const QByteArray wrapped = "[" + value + "]";
        QCOMPARE(object.value(key), QJsonDocument::fromJson(wrapped).array().first());
    }
    if (reading.time.isValid()) {
        // ISO 8601 with the offset, which gives back the same moment.
        const QString time = object.value("time").toString();
        // The time must end with an explicit offset or Z, so that parsing it gives back the same
        // UTC moment.
        QVERIFY2(time.contains(QRegularExpression("([+-][0-9]{2}:[0-9]{2}|Z)$")), qPrintable(time));
        QCOMPARE(QDateTime::fromString(time, Qt::ISODateWithMs), reading.time);
    }
}

void WebRulesTest::metrics()
{
    web::ServedCounts counts;
    // HTTP status code mapped to the number of responses sent with it.
    counts.httpResponses = {{200, 5}, {404, 1}};
    counts.weighings = 3;
    const QString text =
        QString::fromUtf8(web::metricsText(weighing(), QStringLiteral("a\"b\\c\nd"), counts));
    const QString scale = QStringLiteral(R"(scale="a\"b\\c\nd")");
    QVERIFY2(text.contains("kivora_weight_kilograms{" + scale + "} 12.5\n"), qPrintable(text));
    QVERIFY(text.contains("kivora_http_requests_total{" + scale + ",code=\"404\"} 1\n"));
    QVERIFY(text.contains("kivora_weighings_total{" + scale + "} 3\n"));
    QVERIFY(text.contains("kivora_weight_age_seconds{" + scale + "} 0.4\n"));
    // Each family has its help and type before its samples, and a counter's name says so.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString family;
    for (const QString &line : lines) {
        if (line.startsWith("# HELP ")) {
            family = line.section(QLatin1Char(' '), 2, 2);
            continue;
        }
        if (line.startsWith("# TYPE ")) {
            QCOMPARE(line.section(QLatin1Char(' '), 2, 2), family);
            const QString type = line.section(QLatin1Char(' '), 3);
            QCOMPARE(type == "counter", family.endsWith("_total"));
            continue;
        }
        // Every sample line must belong to the family announced just above it and carry the scale
        // label first.
        QVERIFY2(line.startsWith(family + "{" + scale), qPrintable(line));
    }
    // Without a number there is no weight, and the rest stays.
    session::Reading fault = weighing();
    fault.weight.reset();
    // With no weight the weight family disappears entirely, while other families such as connected
    // still report.
    const QByteArray without = web::metricsText(fault, QStringLiteral("s"), counts);
    QVERIFY(!without.contains("kivora_weight_kilograms"));
    QVERIFY(without.contains("kivora_connected{scale=\"s\"} 1\n"));
}

void WebRulesTest::clearPasswordWarning_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("users");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("warned");

    // A warning is given only when a users file is set, no certificate is set, and the address is
    // not a loopback one.
    QTest::newRow("plant network") << "0.0.0.0:8080" << true << false << true;
    QTest::newRow("one address") << "10.0.5.2:8080" << true << false << true;
    QTest::newRow("ipv6 any") << "[::]:8080" << true << false << true;
    QTest::newRow("with TLS") << "0.0.0.0:8443" << true << true << false;
    // A bare port listens on loopback only, so no warning is given.
    QTest::newRow("loopback") << "8080" << true << false << false;
    QTest::newRow("ipv6 loopback") << "[::1]:8080" << true << false << false;
    QTest::newRow("no users") << "0.0.0.0:8080" << false << false << false;
}

void WebRulesTest::clearPasswordWarning()
{
    QFETCH(QString, address);
    QFETCH(bool, users);
    QFETCH(bool, tls);
    QString error;
    auto settings = cli::parseHttpAddress(address, &error);
    QVERIFY2(settings, qPrintable(error));
    if (users)
        settings->usersFile = QStringLiteral("/etc/kivora/users");
    if (tls)
        settings->certFile = QStringLiteral("/etc/kivora/cert.pem");
    const QString warning = cli::clearPasswordWarning(*settings);
    QTEST(!warning.isEmpty(), "warned");
    // The warning names the endpoint the server will listen on.
    if (!warning.isEmpty())
        QVERIFY(warning.contains(settings->endpoint()));
}

QTEST_GUILESS_MAIN(WebRulesTest)
#include "tst_webrules.moc"
