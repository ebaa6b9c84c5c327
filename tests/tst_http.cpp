/*
 * Runs the program under test in a temporary folder, beside a serial-port simulator, and checks
 * what its HTTP server does, using nothing but raw sockets. init prepares each test function's
 * folder: a link to the program, a ports/ folder, a settings file and a free loopback port.
 * startSim then starts the simulator at ports/com1, and startProgram starts the program;
 * waitForMessage must see the program's "serving" line on standard error before any request is
 * sent. send and sendRaw open a new connection for every request and read until the server closes
 * it, and parseReply turns those bytes into a Reply. controllerCommands reads the simulator's log,
 * so a test can see which writes actually reached the controller; cleanup stops the program first
 * and then drops the simulator.
 */
#include "SimProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

// kivora --headless serving HTTP, against kivora-sim, asked by a plain
// client over real sockets: what each path answers, which writes are taken,
// the limits, logins and TLS, and that none of it stops the polling.
class HttpTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void servesThePageAndTheState();
    void servesBesideTheWindow();
    void statusesOfPathsAndMethods_data();
    void statusesOfPathsAndMethods();
    void writesReachTheController();
    void refusesWritesItMustNot_data();
    void refusesWritesItMustNot();
    void readOnlyRefusesEveryWrite();
    void offlineWritesAre503();
    void faultShowsTheControllersLine();
    void eventStreamSendsEveryPoll();
    void limitsKeepThePollingGoing();
    void slowSenderIsCutOff();
    void loginIsNeeded();
    void usersFileRefusals_data();
    void usersFileRefusals();
    void servesHttps();
    void startRefusals_data();
    void startRefusals();

private:
    // One request's outcome as parsed from the socket; a connection that fails, or bytes without a
    // blank line ending the headers, leave status at 0 and the map and body empty.
    struct Reply {
        int status = 0;                       // 0: no answer
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        // A body that is not a JSON object gives an empty object, so value() returns an undefined
        // value rather than failing, and checks such as isNull() or toBool(true) see that default.
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    };

    // Any options given are appended after the default load and log options;
    // faultShowsTheControllersLine passes a second --load this way.
    void startSim(const QStringList &options = {});
    // Headless unless a window is asked for, which then opens offscreen.
    void startProgram(const QStringList &options, bool withWindow = false);
    // Standard error builds up in m_messages across calls, so a line already seen by an earlier
    // call still satisfies a later one.
    bool waitForMessage(const QString &text, int timeoutMs = 20000);
    // The request as bytes, with Host and "Connection: close" added.
    Reply send(const QByteArray &method, const QByteArray &path, const QByteArray &headers = {},
               const QByteArray &body = {});
    Reply sendRaw(const QByteArray &raw);
    // The "polls" field of a fresh state request, or -1 when there is no answer or no such field.
    qint64 polls();
    void waitForPolls(qint64 beyond);
    QStringList controllerCommands() const;

    // Recreated by init for each test function; the program link, settings file, simulator log and
    // users files all live in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimProcess> m_sim;
    QProcess m_program;
    // Every byte the program has written to standard error so far; init clears it because the same
    // test object runs every test function.
    QByteArray m_messages;
    // Chosen by init; every request and every PORT in the refusal rows use it.
    quint16 m_port = 0;
};

namespace {

// Binding to port 0 lets the system pick an unused port; the probe closes that port when it goes
// out of scope, before the program is started on it.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The reply as read from the socket: status line, headers, then the body up
// to the end of the connection.
bool parseReply(const QByteArray &data, int *status, QMap<QByteArray, QByteArray> *headers,
                QByteArray *body)
{
    // The blank line that ends the headers; without it the reply is left unparsed.
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Lines are split on '\n', so each keeps its '\r' until trimmed; for a first line of "HTTP/1.1
    // 200 OK", the second space-separated field gives 200.
    const QList<QByteArray> lines = data.left(end).split('\n');
    *status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Names are lower-cased so lookups do not depend on the server's capitalisation; a
        // repeated header keeps only its last value, because insert replaces.
        headers->insert(lines[i].left(colon).trimmed().toLower(),
                        lines[i].mid(colon + 1).trimmed());
    }
    *body = data.mid(end + 4);
    // A chunked body is rejoined: each chunk is a hex size line, that many bytes, then CRLF. For
    // "5\r\nhello\r\n0\r\n\r\n" the first pass takes "hello" and moves at to 1+2+5+2 = 10, and the
    // size 0 found there ends the loop.
    if (headers->value("transfer-encoding") == "chunked") {
        QByteArray joined;
        qsizetype at = 0;
        while (at < body->size()) {
            const qsizetype lineEnd = body->indexOf("\r\n", at);
            const int size = body->mid(at, lineEnd - at).toInt(nullptr, 16);
            // Stops at the final zero-size chunk, or when a size line has no CRLF because the body
            // was cut short.
            if (lineEnd < 0 || size == 0)
                break;
            joined += body->mid(lineEnd + 2, size);
            at = lineEnd + 2 + size + 2;
        }
        *body = joined;
    }
    // Returns true whenever the header block was found, even if the chunks ended early.
    return true;
}

} // namespace

// Skipped when KIVORA_PROGRAM is unset, so the suite can be built and run without the program.
void HttpTest::init()
{
    if (qEnvironmentVariableIsEmpty("KIVORA_PROGRAM"))
        QSKIP("KIVORA_PROGRAM is not set (the test runner sets it)");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("ports")));
    // The program runs from this folder, so the settings file and ports/com1 it uses are this
    // test's own.
    QVERIFY(QFile::link(qEnvironmentVariable("KIVORA_PROGRAM"), m_dir->filePath("kivora")));
    // Polled every second.
    QFile ini(m_dir->filePath("kivora.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("1,\"9600\",1\r\n\"Load\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n");
    // Cleared so that waitForMessage in one test function cannot match text from the previous one.
    m_messages.clear();
    m_port = freePort();
}

// Gives the program 10 s to exit after SIGTERM and kills it otherwise; the last wait collects it
// so the next test function's start does not find it still running.
void HttpTest::cleanup()
{
    if (m_program.state() != QProcess::NotRunning) {
        m_program.terminate();
        if (!m_program.waitForFinished(10000))
            m_program.kill();
        m_program.waitForFinished(1000);
    }
    // The program is stopped before the simulator it polls is released.
    m_sim.reset();
}

void HttpTest::startSim(const QStringList &options)
{
    m_sim = std::make_unique<SimProcess>();
    // A steady 3.5 kg load, with every command the simulator receives written to sim.log for
    // controllerCommands.
    QVERIFY(
        m_sim->start(m_dir->filePath("ports/com1"),
                     QStringList{"--load", "3.5", "--log", m_dir->filePath("sim.log")} + options));
}

void HttpTest::startProgram(const QStringList &options, bool withWindow)
{
    // Display variables are removed so the headless program cannot reach a display; with a window,
    // the offscreen platform is set so the window opens with no screen.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    if (withWindow)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_program.setProcessEnvironment(env);
    m_program.setWorkingDirectory(m_dir->path());
    // Standard output is thrown away, so the rows the program prints there never have to be read;
    // tests use standard error and HTTP only.
    m_program.setStandardOutputFile(QProcess::nullDevice());
    // A window run leaves out --headless; servesBesideTheWindow is the only test that does this.
    const QStringList mode = withWindow ? QStringList{} : QStringList{"--headless"};
    m_program.start(m_dir->filePath("kivora"), mode + options);
    QVERIFY(m_program.waitForStarted());
}

// Gives up early if the program exits, so a refusal to start does not cost the full timeout.
bool HttpTest::waitForMessage(const QString &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!m_messages.contains(text.toUtf8()) && !deadline.hasExpired() &&
           m_program.state() == QProcess::Running) {
        m_program.waitForReadyRead(100);
        m_messages += m_program.readAllStandardError();
    }
    // One last read picks up lines written just before the program exited or just before the
    // deadline.
    m_messages += m_program.readAllStandardError();
    if (!m_messages.contains(text.toUtf8()))
        qWarning("the program said: %s", m_messages.constData());
    return m_messages.contains(text.toUtf8());
}

// Returns a Reply with status 0 if no connection is made within 10 s.
HttpTest::Reply HttpTest::sendRaw(const QByteArray &raw)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    Reply reply;
    if (!socket.waitForConnected(10000))
        return reply;
    socket.write(raw);
    QByteArray data;
    // Generous: a loaded machine; set values wait up to 5 s for the controller.
    QDeadlineTimer deadline(30000);
    // Reads until the server closes the connection, which send asks for with "Connection: close";
    // a raw request without that header instead waits out the 30 s deadline.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(200);
        data += socket.readAll();
    }
    // Bytes that arrived together with the close are read here.
    data += socket.readAll();
    // The parse result is ignored: a reply that cannot be parsed keeps status 0, and that is what
    // the tests check.
    parseReply(data, &reply.status, &reply.headers, &reply.body);
    return reply;
}

// Builds a complete request; for example, GET /healthz becomes "GET /healthz HTTP/1.1", Host,
// "Connection: close", then an empty line. Each extra header must already end in CRLF.
HttpTest::Reply HttpTest::send(const QByteArray &method, const QByteArray &path,
                               const QByteArray &headers, const QByteArray &body)
{
    QByteArray raw = method + ' ' + path +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) +
                     "\r\nConnection: close\r\n" + headers;
    // POST and PUT always carry Content-Length, so a POST with no body sends "Content-Length: 0".
    if (!body.isEmpty() || method == "POST" || method == "PUT")
        raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return sendRaw(raw + "\r\n" + body);
}

qint64 HttpTest::polls()
{
    return qint64(send("GET", "/api/v1/state").json().value("polls").toDouble(-1));
}

void HttpTest::waitForPolls(qint64 beyond)
{
    // Re-asks the state on every retry and waits for a count strictly above beyond;
    // waitForPolls(polls() + 1) at a count of 7 therefore waits until the count reaches 9.
    QTRY_VERIFY_WITH_TIMEOUT(polls() > beyond, 30000);
}

// The text after the first space on each line of the simulator's log; lines with no space, or with
// a space at the start, are skipped. With no log file, the list is empty and a check that a
// command is absent still passes.
QStringList HttpTest::controllerCommands() const
{
    QFile log(m_dir->filePath("sim.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList commands;
    for (const QByteArray &line : log.readAll().split('\n'))
        if (const qsizetype space = line.indexOf(' '); space > 0)
            commands << QString::fromUtf8(line.mid(space + 1));
    return commands;
}

void HttpTest::servesThePageAndTheState()
{
    startSim();
    startProgram({"--http", QString::number(m_port)});
    QVERIFY(waitForMessage(QStringLiteral("HTTP: serving http://127.0.0.1:%1/").arg(m_port)));

    const Reply page = send("GET", "/");
    QCOMPARE(page.status, 200);
    QCOMPARE(page.headers.value("content-type"), QByteArray("text/html; charset=utf-8"));
    QVERIFY(page.headers.value("content-security-policy").contains("default-src 'self'"));
    QVERIFY(page.body.contains("<html"));
    const std::pair<const char *, const char *> files[] = {{"/app.js", "text/javascript"},
                                                           {"/app.css", "text/css"}};
    for (const auto &[path, type] : files) {
        const Reply file = send("GET", path);
        QCOMPARE(file.status, 200);
        QVERIFY(file.headers.value("content-type").startsWith(type));
        QVERIFY(!file.body.isEmpty());
    }

    // Health stays 503 until the controller has been found, as offlineWritesAre503 shows, so it is
    // retried for up to 30 s.
    QTRY_COMPARE_WITH_TIMEOUT(send("GET", "/healthz").status, 200, 30000);
    const Reply health = send("GET", "/healthz");
    QCOMPARE(health.body, QByteArray("ok\n"));
    const Reply state = send("GET", "/api/v1/state");
    QCOMPARE(state.status, 200);
    QCOMPARE(state.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(state.headers.value("cache-control"), QByteArray("no-store"));
    QCOMPARE(state.headers.value("x-content-type-options"), QByteArray("nosniff"));
    const QJsonObject json = state.json();
    QCOMPARE(json.value("scale").toString(), QStringLiteral("kivora"));
    QCOMPARE(json.value("connected").toBool(), true);
    QVERIFY(json.value("weight").isDouble());
    QCOMPARE(json.value("unit").toString(), QStringLiteral("kg"));
    QVERIFY(json.value("stable").isBool());
    QVERIFY(json.value("division").toDouble() > 0);
    QVERIFY(json.value("status").toString().contains(QStringLiteral("COM data")));
    QVERIFY(QDateTime::fromString(json.value("time").toString(), Qt::ISODateWithMs).isValid());

    // The steady load is a weighing once it is stable.
    QTRY_VERIFY_WITH_TIMEOUT(
        !QJsonDocument::fromJson(send("GET", "/api/v1/weighings").body).array().isEmpty(), 30000);
    const QJsonArray weighings =
        QJsonDocument::fromJson(send("GET", "/api/v1/weighings?limit=5").body).array();
    // The load never changes, so exactly one weighing exists even though the limit would allow
    // five.
    QCOMPARE(weighings.size(), 1);
    QCOMPARE(weighings.first().toObject().value("weight").toDouble(), 3.5);
    QCOMPARE(weighings.first().toObject().value("stable").toBool(), true);

    const Reply metrics = send("GET", "/metrics");
    QCOMPARE(metrics.status, 200);
    QVERIFY(metrics.headers.value("content-type").startsWith("text/plain; version=0.0.4"));
    // The request-count line is matched only up to its value, which grows with every request the
    // test makes.
    for (const char *line : {"kivora_connected{scale=\"kivora\"} 1\n",
                             "kivora_weight_kilograms{scale=\"kivora\"} 3.5\n",
                             "kivora_weighings_total{scale=\"kivora\"} 1\n",
                             "# TYPE kivora_weight_replies_total counter\n",
                             "kivora_http_requests_total{scale=\"kivora\",code=\"200\"} "})
        QVERIFY2(metrics.body.contains(line), line);
}

void HttpTest::servesBesideTheWindow()
{
    startSim();
    // The window run takes the same flags and must accept a tare the same way as the headless run
    // does.
    startProgram({"--http", QString::number(m_port)}, true);
    QVERIFY(waitForMessage(QStringLiteral("HTTP: serving")));
    QTRY_COMPARE_WITH_TIMEOUT(send("GET", "/healthz").status, 200, 30000);
    const qint64 before = polls();
    // Waits for at least one more poll, so the controller is answering before the tare is queued.
    waitForPolls(before + 1);
    const Reply tare = send("POST", "/api/v1/tare", "Content-Type: application/json\r\n", "{}");
    QCOMPARE(tare.status, 202);
    QTRY_VERIFY_WITH_TIMEOUT(controllerCommands().contains(QStringLiteral("TARE")), 20000);
}

void HttpTest::statusesOfPathsAndMethods_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    // An empty allow means the reply must carry no Allow header, because value() returns an empty
    // array for a missing header.
    QTest::addColumn<QByteArray>("allow");

    QTest::newRow("unknown") << QByteArray("GET") << QByteArray("/nothing") << 404 << QByteArray();
    QTest::newRow("post state") << QByteArray("POST") << QByteArray("/api/v1/state") << 405
                                << QByteArray("GET, HEAD");
    QTest::newRow("get tare") << QByteArray("GET") << QByteArray("/api/v1/tare") << 405
                              << QByteArray("POST");
    QTest::newRow("bad limit") << QByteArray("GET") << QByteArray("/api/v1/weighings?limit=x")
                               << 400 << QByteArray();
    QTest::newRow("head page") << QByteArray("HEAD") << QByteArray("/") << 200 << QByteArray();
}

void HttpTest::statusesOfPathsAndMethods()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, allow);
    // No simulator is started: these statuses must not depend on a controller.
    startProgram({"--http", QString::number(m_port)});
    QVERIFY(waitForMessage(QStringLiteral("HTTP: serving")));
    const Reply reply = send(method, path);
    QTEST(reply.status, "status");
    QCOMPARE(reply.headers.value("allow"), allow);
    // Errors carry no-store too, not only successful replies.
    QCOMPARE(reply.headers.value("cache-control"), QByteArray("no-store"));
}

void HttpTest::writesReachTheController()
{
    startSim();
    startProgram({"--http", QString::number(m_port)});
    QVERIFY(waitForMessage(QStringLiteral("HTTP: serving")));
    QTRY_COMPARE_WITH_TIMEOUT(send("GET", "/healthz").status, 200, 30000);

    const QByteArray json("Content-Type: application/json\r\n");
    const Reply tare = send("POST", "/api/v1/tare", json, "{}");
    QCOMPARE(tare.status, 202);
    // 202 with "queued": the tare is only queued, so the log is polled until the command arrives.
    QCOMPARE(tare.json().value("queued").toBool(), true);
    QTRY_VERIFY_WITH_TIMEOUT(controllerCommands().contains(QStringLiteral("TARE")), 20000);

    const Reply read = send("GET", "/api/v1/setvalues");
    QCOMPARE(read.status, 200);
    const QJsonObject values = read.json();
    for (const char *name : {"SV01", "SV02", "SV03", "SV04", "SV05", "SV06", "SV07", "SV08"})
        QVERIFY2(values.value(name).isDouble(), name);

    // An Origin of the program's own host and port is accepted for a write.
    const Reply written =
        send("PUT", "/api/v1/setvalues",
             json + "Origin: http://127.0.0.1:" + QByteArray::number(m_port) + "\r\n",
             R"({"SV03": 5, "SV04": 2.25})");
    QCOMPARE(written.status, 200);
    QCOMPARE(written.json().value("SV03").toDouble(), 5.0);
    QCOMPARE(written.json().value("SV04").toDouble(), 2.25);
    const QStringList commands = controllerCommands();
    QVERIFY(commands.contains(QStringLiteral("SV03=5")));
    QVERIFY(commands.contains(QStringLiteral("SV04=2.25")));

    // All or nothing: one bad value and none goes out.
    const Reply refused = send("PUT", "/api/v1/setvalues", json, R"({"SV05": 7, "SV01": 40000})");
    QCOMPARE(refused.status, 400);
    QVERIFY(refused.json().value("error").toString().contains(QStringLiteral("SV01")));
    // Two more polls give a wrongly sent SV05=7 time to appear in the log before its absence is
    // checked.
    waitForPolls(polls() + 1);
    QVERIFY(!controllerCommands().join(' ').contains(QStringLiteral("SV05=7")));
    // Only the tare from earlier in this test is counted.
    QVERIFY(send("GET", "/metrics").body.contains("kivora_tares_total{scale=\"kivora\"} 1\n"));
}

void HttpTest::refusesWritesItMustNot_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    const QByteArray json("Content-Type: application/json\r\n");
    // Each row is a write with exactly one thing wrong, and the status it must get.
    QTest::newRow("form") << QByteArray("POST") << QByteArray("/api/v1/tare")
                          << QByteArray("Content-Type: application/x-www-form-urlencoded\r\n")
                          << QByteArray("a=b") << 415;
    QTest::newRow("no type") << QByteArray("POST") << QByteArray("/api/v1/tare") << QByteArray()
                             << QByteArray("{}") << 415;
    // An Origin that differs from the server's host, or only from its port (the next row), gets
    // 403.
    QTest::newRow("other origin") << QByteArray("POST") << QByteArray("/api/v1/tare")
                                  << json + "Origin: http://evil.example\r\n"
                                  << QByteArray("{}") << 403;
    QTest::newRow("other port") << QByteArray("PUT") << QByteArray("/api/v1/setvalues")
                                << json + "Origin: http://127.0.0.1:1\r\n"
                                << QByteArray(R"({"SV03": 1})") << 403;
    QTest::newRow("not an object") << QByteArray("PUT") << QByteArray("/api/v1/setvalues") << json
                                   << QByteArray("[1, 2]") << 400;
    QTest::newRow("unknown key") << QByteArray("PUT") << QByteArray("/api/v1/setvalues") << json
                                 << QByteArray(R"({"SV09": 1})") << 400;
    QTest::newRow("text value") << QByteArray("PUT") << QByteArray("/api/v1/setvalues") << json
                                << QByteArray(R"({"SV03": "1"})") << 400;
    // A tare takes an empty object; any field in it makes the request a 400.
    QTest::newRow("tare with data") << QByteArray("POST") << QByteArray("/api/v1/tare") << json
                                    << QByteArray(R"({"now": true})") << 400;
}

void HttpTest::refusesWritesItMustNot()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, body);
    startSim();
    startProgram({"--http", QString::number(m_port)});
    QVERIFY(waitForMessage(QStringLiteral("HTTP: serving")));
    QTRY_COMPARE_WITH_TIMEOUT(send("GET", "/healthz").status, 200, 30000);
    const Reply reply = send(method, path, headers, body);
    QTEST(reply.status, "status");
    // Every refusal explains itself in a JSON "error" string.
    QVERIFY(reply.json().value("error").isString());
    // Nothing went to the controller: its log holds polls only, after one more.
    waitForPolls(polls() + 1);
    const QString commands = controllerCommands().join(QLatin1Char(' '));
    // No tare, and no "=" anywhere in the log: any set value written to the controller would show
    // up as one.
    QVERIFY2(!commands.contains(QStringLiteral("TARE")) && !commands.contains(QStringLiteral("=")),
             qPrintable(commands));
}

void HttpTest::readOnlyRefusesEveryWrite()
{
    startSim();
    startProgram({"--http", QString::number(m_port), "--http-read-only"});
    // The "serving" line must mark the read-only mode.
    QVERIFY(waitForMessage(QStringLiteral("(read-only)")));
    QTRY_COMPARE_WITH_TIMEOUT(send("GET", "/healthz").status, 200, 30000);
    const QByteArray json("Content-Type: application/json\r\n");
    QCOMPARE(send("POST", "/api/v1/tare", json, "{}").status, 403);
    QCOMPARE(send("PUT", "/api/v1/setvalues", json, R"({"SV03": 1})").status, 403);
    // The page greys out what would be refused.
    const Reply state = send("GET", "/api/v1/state");
    QCOMPARE(state.status, 200);
    // The state tells clients that writes are off, so they can disable them.
    QCOMPARE(state.json().value("writable"), QJsonValue(false));
    QVERIFY(!controllerCommands().contains(QStringLiteral("TARE")));
}

void HttpTest::offlineWritesAre503()
{
    // No simulator is started here, so nothing answers at ports/com1.
    startProgram({"--http", QString::number(m_port)}); // no controller at the port
    QVERIFY(waitForMessage(QStringLiteral("HTTP: serving")));
    const QByteArray json("Content-Type: application/json\r\n");
    QCOMPARE(send("POST", "/api/v1/tare", json, "{}").status, 503);
    QCOMPARE(send("GET", "/api/v1/setvalues").status, 503);
    const Reply health = send("GET", "/healthz");
    QCOMPARE(health.status, 503);
    QVERIFY(health.body.contains("no controller"));
    const QJsonObject state = send("GET", "/api/v1/state").json();
    // toBool(true) makes a missing field fail the comparison rather than read as false.
    QCOMPARE(state.value("connected").toBool(true), false);
    // Writes are still allowed from loopback while offline; they get 503 because there is no
    // controller, not 403.
    QCOMPARE(state.value("writable"), QJsonValue(true)); // a loopback client
    QVERIFY(state.value("weight").isNull());
    // With no weight, the metric line is left out entirely rather than written as 0.
    QVERIFY(!send("GET", "/metrics").body.contains("kivora_weight_kilograms"));
}

void HttpTest::faultShowsTheControllersLine()
{
    // This --load comes after the default 3.5 one in the simulator's arguments.
    startSim({"--load", "100000"}); // far beyond the load cell: "ERR: over range"
    startProgram({"--http", QString::number(m_port)});
    QVERIFY(waitForMessage(QStringLiteral("HTTP: serving")));
    QTRY_COMPARE_WITH_TIMEOUT(send("GET", "/api/v1/state").json().value("fault").toString(),
                              QStringLiteral("ERR: over range"), 30000);
    const QJsonObject state = send("GET", "/api/v1/state").json();
    QCOMPARE(state.value("connected").toBool(), true);
    QVERIFY(state.value("weight").isNull());
    // The age of a weight stays null when the controller has answered only with faults.
    QVERIFY(state.value("age_s").isNull()); // never a number
    const Reply health = send("GET", "/healthz");
    QCOMPARE(health.status, 503);
    QVERIFY(health.body.contains("no weight"));
    const QByteArray metrics = send("GET", "/metrics").body;
    QVERIFY(metrics.contains("kivora_weight_replies_total{scale=\"kivora\"} 0\n"));
    // Fault replies are counted, so that counter must not read 0.
    QVERIFY(!metrics.contains("kivora_fault_replies_total{scale=\"kivora\"} 0\n"));
}

void HttpTest::eventStreamSendsEveryPoll()
{
    startSim();
    startProgram({"--http", QString::number(m_port)});
    QVERIFY(waitForMessage(QStringLiteral("HTTP: serving")));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(socket.waitForConnected(10000));
    // No "Connection: close": the stream stays open and is read incrementally below.
    socket.write("GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The state as it is comes at once, before any poll: not connected yet
    // or already, with the status line's changes while the controller is
    // looked for; then one event a poll.
    QByteArray data;
    QList<qint64> polls;
    QDeadlineTimer deadline(30000);
    // Reads until the newest event's poll count is at least three above the first one's; the
    // counts are rebuilt from all data on each pass.
    while ((polls.isEmpty() || polls.last() < polls.first() + 3) && !deadline.hasExpired()) {
        socket.waitForReadyRead(200);
        data += socket.readAll();
        polls.clear();
        // Whole lines only: the last may still be arriving.
        for (const QByteArray &line : data.left(data.lastIndexOf('\n')).split('\n')) {
            if (line.startsWith("data: "))
                polls << qint64(
                    QJsonDocument::fromJson(line.mid(6)).object().value("polls").toDouble());
        }
    }
    QVERIFY2(data.startsWith("HTTP/1.1 200"), data.constData());
    QVERIFY(data.contains("Content-Type: text/event-stream"));
    QVERIFY2(polls.size() >= 4 && polls.last() >= polls.first() + 3, data.constData());
    // Counts never go down; equal neighbours are allowed, because the first event and the events
    // while the controller is being found can repeat a count.
    QVERIFY(std::is_sorted(polls.begin(), polls.end()));
}

void HttpTest::limitsKeepThePollingGoing()
{
    startSim();
    startProgram({"--http", QString::number(m_port)});
    QVERIFY(waitForMessage(QStringLiteral("HTTP: serving")));
    QTRY_COMPARE_WITH_TIMEOUT(send("GET", "/healthz").status, 200, 30000);

    // A 9000-byte header must be refused with 431.
    QCOMPARE(send("GET", "/api/v1/state", "X-Padding: " + QByteArray(9000, 'a') + "\r\n").status,
             431);
    const QByteArray json("Content-Type: application/json\r\n");
    // A 5000-byte body, declared with Content-Length, must be refused with 413.
    QCOMPARE(send("PUT", "/api/v1/setvalues", json, QByteArray(5000, ' ')).status, 413);
    // A body that says nothing of its length is cut off at the limit too.
    QCOMPARE(sendRaw("PUT /api/v1/setvalues HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                     "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "1400\r\n" +
                     QByteArray(0x1400, ' ') + "\r\n0\r\n\r\n")
                 .status,
             413);
    // Bytes that are not HTTP may get a 400 or just a closed connection; both are accepted.
    const Reply garbage = sendRaw(QByteArray("\x16\x03\x01 garbage\r\n\r\n"));
    QVERIFY(garbage.status == 400 || garbage.status == 0);

    // 200 connections at once, half of them leaving a request unfinished.
    const qint64 before = polls();
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < 200; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_port);
        crowd.push_back(std::move(socket));
    }
    for (size_t i = 0; i < crowd.size(); ++i) {
        crowd[i]->waitForConnected(5000);
        crowd[i]->write(i % 2 ? QByteArray("GET /api/v1/state HTTP/1.1\r\nHost: x\r\n\r\n")
                              : QByteArray("GET /api/v1/sta"));
        crowd[i]->flush();
    }
    // Polling went on meanwhile: the controller's log and the state agree.
    QTRY_VERIFY_WITH_TIMEOUT(polls() >= before + 3, 30000);
    // Clearing the vector closes every socket; the server must then still answer normally.
    crowd.clear();
    const Reply after = send("GET", "/api/v1/state");
    QCOMPARE(after.status, 200);
}

void HttpTest::slowSenderIsCutOff()
{
    startSim();
    startProgram({"--http", QString::number(m_port)});
    QVERIFY(waitForMessage(QStringLiteral("HTTP: serving")));
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(slow.waitForConnected(10000));
    // About 150 bytes, so sending one byte per second would take far longer than the server waits.
    const QByteArray request(
        "GET /api/v1/state HTTP/1.1\r\nHost: x\r\nX-Slow: " + QByteArray(100, 'a') + "\r\n\r\n");
    // A byte a second: the server is not idle, yet the request never arrives
    // in time and the server closes the connection.
    const qint64 before = polls();
    qsizetype sent = 0;
    QElapsedTimer sending;
    sending.start();
    while (slow.state() == QAbstractSocket::ConnectedState && sent < request.size()) {
        slow.write(request.mid(sent++, 1));
        slow.flush();
        // Waiting up to a second for a disconnect paces the sending at one byte a second and
        // notices the close as soon as it happens.
        slow.waitForDisconnected(1000);
    }
    QVERIFY2(slow.state() != QAbstractSocket::ConnectedState, "the slow request was served");
    // Cut off before the whole request went out, but not before about nine seconds of sending.
    QVERIFY(sent < request.size());
    QVERIFY(sending.elapsed() >= 9000); // not before its ten seconds
    // Polling went on while the slow request was being held.
    QVERIFY(polls() > before);
}

void HttpTest::loginIsNeeded()
{
    const QString htpasswd = QStandardPaths::findExecutable(QStringLiteral("htpasswd"));
    if (htpasswd.isEmpty())
        QSKIP("htpasswd (apache2-utils) is needed");
    QProcess make;
    // A users file with one bcrypt entry at cost 5, created fresh in the test folder.
    make.start(htpasswd, {"-cbB", "-C", "5", m_dir->filePath("users"), "ann", "s3cret"});
    QVERIFY(make.waitForFinished(20000));
    QCOMPARE(make.exitCode(), 0);
    startSim();
    startProgram({"--http", QString::number(m_port), "--http-users", m_dir->filePath("users")});
    QVERIFY(waitForMessage(QStringLiteral("(login required)")));
    // The page and the metrics need a login too, not only the API.
    for (const char *path : {"/", "/api/v1/state", "/metrics"}) {
        const Reply anonymous = send("GET", path);
        QCOMPARE(anonymous.status, 401);
        QVERIFY(anonymous.headers.value("www-authenticate").startsWith("Basic realm="));
    }
    const QByteArray wrong = "Authorization: Basic " + QByteArray("ann:wrong").toBase64() + "\r\n";
    QCOMPARE(send("GET", "/api/v1/state", wrong).status, 401);
    const QByteArray right = "Authorization: Basic " + QByteArray("ann:s3cret").toBase64() + "\r\n";
    QCOMPARE(send("GET", "/api/v1/state", right).status, 200);
    QCOMPARE(send("GET", "/metrics", right).status, 200);
    // A logged-in user may write, here from loopback as from anywhere.
    QTRY_COMPARE_WITH_TIMEOUT(send("GET", "/healthz", right).status, 200, 30000);
    QCOMPARE(
        send("POST", "/api/v1/tare", right + "Content-Type: application/json\r\n", "{}").status,
        202);
}

void HttpTest::usersFileRefusals_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("said");

    // Each row is a users file the program must refuse at start, and the text that must appear in
    // its error; the bad entry's line number is reported.
    QTest::newRow("plain password")
        << QByteArray("ann:$2y$05$abcdefghijklmnopqrstuuabcdefghijklmnopqrstuvwxyz01234\n"
                      "bob:hunter2\n")
        << "line 2 of";
    QTest::newRow("md5") << QByteArray("ann:$apr1$abcdefgh$abcdefghijklmnopqrstuv\n")
                         << "line 1 of";
    QTest::newRow("empty") << QByteArray("\n") << "has no users";
}

void HttpTest::usersFileRefusals()
{
    QFETCH(QByteArray, text);
    QFile users(m_dir->filePath("users"));
    QVERIFY(users.open(QIODevice::WriteOnly));
    users.write(text);
    users.close();
    startProgram({"--http", QString::number(m_port), "--http-users", users.fileName()});
    QVERIFY(m_program.waitForFinished(20000));
    // Every refused users file ends the program with exit code 2.
    QCOMPARE(m_program.exitCode(), 2);
    const QByteArray error = m_program.readAllStandardError();
    QFETCH(QString, said);
    QVERIFY2(error.contains(said.toUtf8()), error.constData());
    // The error must not repeat the refused password or the refused entry's hash prefix.
    QVERIFY(!error.contains("hunter2") && !error.contains("$apr1$"));
}

void HttpTest::servesHttps()
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("openssl is needed");
    if (!QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS backend here");
    QProcess make;
    make.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                         "/CN=127.0.0.1", "-keyout", m_dir->filePath("key.pem"), "-out",
                         m_dir->filePath("cert.pem")});
    QVERIFY(make.waitForFinished(60000));
    QCOMPARE(make.exitCode(), 0);
    startSim();
    startProgram({"--http", QString::number(m_port), "--http-cert", m_dir->filePath("cert.pem"),
                  "--http-key", m_dir->filePath("key.pem")});
    QVERIFY(waitForMessage(QStringLiteral("HTTP: serving https://127.0.0.1:%1/").arg(m_port)));

    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone); // a throwaway certificate
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
    QVERIFY2(socket.waitForEncrypted(20000), qPrintable(socket.errorString()));
    // The server must present the certificate that was just generated.
    QCOMPARE(socket.peerCertificate().subjectInfo(QSslCertificate::CommonName).value(0),
             QStringLiteral("127.0.0.1"));
    socket.write("GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray data;
    QDeadlineTimer deadline(20000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(200);
        data += socket.readAll();
    }
    Reply reply;
    QVERIFY(parseReply(data, &reply.status, &reply.headers, &reply.body));
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.json().contains(QStringLiteral("connected")));
    // Plain HTTP on the same port gets no answer it could take for one.
    QCOMPARE(send("GET", "/api/v1/state").status, 0);
}

void HttpTest::startRefusals_data()
{
    QTest::addColumn<QStringList>("options"); // PORT stands for a free port, BUSY a busy one
    QTest::addColumn<QString>("said");

    QTest::newRow("busy port") << QStringList{"--http", "BUSY"} << "HTTP cannot listen on";
    QTest::newRow("bad address") << QStringList{"--http", "999.1.1.1:PORT"} << "--http needs an IP";
    QTest::newRow("not a port") << QStringList{"--http", "70000"} << "--http takes [ADDRESS:]PORT";
    // An address this machine is not expected to have, so the bind fails.
    QTest::newRow("foreign address")
        << QStringList{"--http", "192.0.2.1:PORT"} << "HTTP cannot listen on 192.0.2.1";
    // The settings file is simply a readable file that is not a certificate or key; on its own,
    // --http-cert is refused before any file is read.
    QTest::newRow("cert alone") << QStringList{"--http", "PORT", "--http-cert", "kivora.ini"}
                                << "--http-cert and --http-key go together";
    QTest::newRow("not a certificate")
        << QStringList{"--http", "PORT", "--http-cert", "kivora.ini", "--http-key", "kivora.ini"}
        << "PEM certificate";
    QTest::newRow("no users file") << QStringList{"--http", "PORT", "--http-users", "nowhere"}
                                   << "--http-users: \"nowhere\" is not a readable file";
    QTest::newRow("without --http") << QStringList{"--http-read-only"} << "goes with --http";
}

void HttpTest::startRefusals()
{
    QFETCH(QStringList, options);
    QFETCH(QString, said);
    // Held open until the test function returns, so the BUSY port is still taken when the program
    // tries to bind it.
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
    options.replaceInStrings(QStringLiteral("BUSY"), QString::number(busy.serverPort()));
    options.replaceInStrings(QStringLiteral("PORT"), QString::number(m_port));
    startProgram(options);
    QVERIFY(m_program.waitForFinished(20000));
    // Every start refusal exits with code 2, and its message must name the cause.
    QCOMPARE(m_program.exitCode(), 2);
    const QByteArray error = m_program.readAllStandardError();
    QVERIFY2(error.contains(said.toUtf8()), error.constData());
}

// Uses the main without a GUI application, since the test itself opens no windows.
QTEST_GUILESS_MAIN(HttpTest)
#include "tst_http.moc"
