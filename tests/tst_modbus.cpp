#include "ControllerPeer.h"
#include "SimProcess.h"
#include "cli/ModbusOptions.h"
#include "modbus/ModbusService.h"
#include "platform/ProgramLocation.h"
#include "session/ScaleSession.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// kivora --headless serving Modbus, against kivora-sim, asked by a real client
// (Debian's pymodbus through tests/modbus_client.py, or plain sockets).
class ModbusTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rtuOptions_data();
    void rtuOptions();
    void servesTheMapOverTcp();
    void writesReachTheController();
    void servesBesideTheWindow();
    void lowWordFirst();
    void refusesWritesItMustNot();
    void answersOnlyItsUnit();
    void rtuOverPseudoTerminals();
    void startRefusals();
    void badInputChangesNothing();
    void writeFloodKeepsThePollsGoing();
    void writesWaitingAreBounded();

private:
    // A client process: one request per line, one answer per line.
    class Client {
    public:
        bool start(const QStringList &arguments);
        QString ask(const QString &request);
        // Asks again until this is the answer; each request is made once
        // more than it was refused, never after it was answered so.
        bool askUntil(const QString &request, const QString &answer)
        {
            return QTest::qWaitFor([&] { return ask(request) == answer; }, 10000);
        }
        ~Client();

    private:
        QProcess m_process;
    };

    void startSim();
    // Headless unless a window is asked for, which then opens offscreen.
    void startProgram(const QStringList &modbusOptions, bool withWindow = false);
    bool waitForMessage(const QString &text, int timeoutMs = 15000);
    // Commands the controller received, in order, from the simulator's log.
    QStringList controllerCommands() const;
    // Waits until the first weight has been counted.
    void waitForWeights(Client &client);
    QStringList tcp() const { return {QStringLiteral("tcp"), QString::number(m_port)}; }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimProcess> m_sim;
    QProcess m_program;
    QProcess m_socat;
    QByteArray m_messages;
    quint16 m_port = 0;
};

namespace {

QString clientScript()
{
    return QStringLiteral(KIVORA_TESTS_DIR "/modbus_client.py");
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

bool ModbusTest::Client::start(const QStringList &arguments)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's python modules are found by its own interpreter, whatever is first on PATH.
    m_process.start(QStringLiteral("/usr/bin/python3"), QStringList{clientScript()} + arguments);
    return m_process.waitForStarted(5000);
}

QString ModbusTest::Client::ask(const QString &request)
{
    m_process.write(request.toUtf8() + '\n');
    // Generous: a loaded machine, and up to two 2 s client time-outs per request.
    QDeadlineTimer deadline(30000);
    while (!m_process.canReadLine() && !deadline.hasExpired() &&
           m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(100);
    return QString::fromUtf8(m_process.readLine()).trimmed();
}

ModbusTest::Client::~Client()
{
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
}

void ModbusTest::init()
{
    if (qEnvironmentVariableIsEmpty("KIVORA_PROGRAM"))
        QSKIP("KIVORA_PROGRAM is not set (the test runner sets it)");
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        QSKIP("/usr/bin/python3 with python3-pymodbus is needed (scripts/lib.sh installs it)");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("ports")));
    QVERIFY(QFile::link(qEnvironmentVariable("KIVORA_PROGRAM"), m_dir->filePath("kivora")));
    // Polled every second.
    QFile ini(m_dir->filePath("kivora.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("1,\"9600\",1\r\n\"Load\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n");
    m_messages.clear();
    m_port = freePort();
}

void ModbusTest::cleanup()
{
    if (m_program.state() != QProcess::NotRunning) {
        m_program.terminate();
        if (!m_program.waitForFinished(5000))
            m_program.kill();
        m_program.waitForFinished(1000);
    }
    m_sim.reset();
    if (m_socat.state() != QProcess::NotRunning) {
        m_socat.terminate();
        m_socat.waitForFinished(3000);
    }
}

void ModbusTest::startSim()
{
    m_sim = std::make_unique<SimProcess>();
    QVERIFY(m_sim->start(m_dir->filePath("ports/com1"),
                         {"--load", "3.5", "--log", m_dir->filePath("sim.log")}));
}

void ModbusTest::startProgram(const QStringList &modbusOptions, bool withWindow)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    if (withWindow)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_program.setProcessEnvironment(env);
    m_program.setWorkingDirectory(m_dir->path());
    m_program.setStandardOutputFile(QProcess::nullDevice());
    const QStringList mode = withWindow ? QStringList{} : QStringList{"--headless"};
    m_program.start(m_dir->filePath("kivora"), mode + modbusOptions);
    QVERIFY(m_program.waitForStarted());
}

bool ModbusTest::waitForMessage(const QString &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!m_messages.contains(text.toUtf8()) && !deadline.hasExpired()) {
        m_program.waitForReadyRead(100);
        m_messages += m_program.readAllStandardError();
    }
    if (!m_messages.contains(text.toUtf8()))
        qWarning("the program said: %s", m_messages.constData());
    return m_messages.contains(text.toUtf8());
}

QStringList ModbusTest::controllerCommands() const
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

void ModbusTest::waitForWeights(Client &client)
{
    QTRY_VERIFY_WITH_TIMEOUT(client.ask("ri 1 3 1").mid(3).toInt() > 0, 20000);
}

void ModbusTest::rtuOptions_data()
{
    QTest::addColumn<QString>("text"); // DEV stands for a device whose name holds colons
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");

    QTest::newRow("defaults") << "DEV" << true << 19200 << int(QSerialPort::EvenParity);
    QTest::newRow("speed") << "DEV:9600" << true << 9600 << int(QSerialPort::EvenParity);
    QTest::newRow("none") << "DEV:9600:N" << true << 9600 << int(QSerialPort::NoParity);
    QTest::newRow("odd") << "DEV:38400:o" << true << 38400 << int(QSerialPort::OddParity);
    QTest::newRow("even") << "DEV:115200:E" << true << 115200 << int(QSerialPort::EvenParity);
    QTest::newRow("odd speed") << "DEV:12345" << false << 0 << 0;
    QTest::newRow("no device") << "/nonexistent/tty:9600" << false << 0 << 0;
    QTest::newRow("a folder") << QDir::tempPath() << false << 0 << 0;
    QTest::newRow("empty") << ":9600:E" << false << 0 << 0;
}

// The line settings as the server is given them; a pseudo-terminal keeps no
// parity, so this is where parity is checked.
void ModbusTest::rtuOptions()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFile device(m_dir->filePath("tty:with:colons"));
    QVERIFY(device.open(QIODevice::WriteOnly));
    device.close();
    QString error;
    const auto rtu = cli::parseModbusRtu(text.replace("DEV", device.fileName()), &error);
    QCOMPARE(bool(rtu), accepted);
    if (!rtu) {
        QVERIFY(!error.isEmpty());
        return;
    }
    QCOMPARE(rtu->device, device.fileName());
    QCOMPARE(rtu->baud, baud);
    QCOMPARE(int(rtu->parity), parity);
}

void ModbusTest::servesTheMapOverTcp()
{
    startSim();
    startProgram({"--modbus-tcp", QString::number(m_port)});
    QVERIFY(waitForMessage(QStringLiteral("listening on 127.0.0.1:%1").arg(m_port)));
    Client client;
    QVERIFY(client.start(tcp()));
    waitForWeights(client);

    // The simulator reports its weighing status: once its second of readings
    // has settled, connected, fresh, stable and stability known (bits 0, 1, 3, 4).
    QTRY_COMPARE_WITH_TIMEOUT(client.ask("ri 1 2 1"), QStringLiteral("ok 27"), 15000);
    // 3.5 kg: float 0x40600000, counted, 3500 thousandths, age under 3 s.
    const QStringList input = client.ask("ri 1 0 7").split(' ');
    QCOMPARE(input.mid(0, 3), (QStringList{"ok", "16480", "0"}));
    QCOMPARE(input[3], QStringLiteral("27"));
    QCOMPARE(input.mid(5, 2), (QStringList{"0", "3500"}));
    QVERIFY2(input[7].toInt() < 30, qPrintable(input.join(' ')));
    QCOMPARE(client.ask("rd 1 0 8"), QStringLiteral("ok 1 1 0 1 1 0 0 0"));
    QCOMPARE(client.ask("rc 1 0 1"), QStringLiteral("ok 0"));
    QCOMPARE(client.ask("rh 1 0 1"), QStringLiteral("ok 0"));
    // NaN until the set values are read from the controller.
    QCOMPARE(client.ask("rh 1 100 2"), QStringLiteral("ok 32704 0"));

    // The exceptions, the lowest code winning.
    QCOMPARE(client.ask("ri 1 7 1"), QStringLiteral("exception 2"));
    QCOMPARE(client.ask("rh 1 1 1"), QStringLiteral("exception 2"));
    QCOMPARE(client.ask("ri 1 0 0"), QStringLiteral("exception 3"));
    QCOMPARE(client.ask("wr 1 0 3"), QStringLiteral("exception 3"));
    QCOMPARE(client.ask("wr 1 100 1"), QStringLiteral("exception 3"));
    // Functions Qt's server would answer by itself.
    QCOMPARE(client.ask("raw 1 2b0e0100"), QStringLiteral("reply ab01"));
    QCOMPARE(client.ask("raw 1 16000000ff0000"), QStringLiteral("reply 9601"));
    QCOMPARE(client.ask("raw 1 170000000100000001020000"), QStringLiteral("reply 9701"));
    QCOMPARE(client.ask("raw 1 180000"), QStringLiteral("reply 9801"));
    QCOMPARE(client.ask("raw 1 0800000000"), QStringLiteral("reply 8801"));
}

void ModbusTest::writesReachTheController()
{
    startSim();
    startProgram({"--modbus-tcp", QString::number(m_port)});
    Client client;
    QVERIFY(client.start(tcp()));
    waitForWeights(client);

    QCOMPARE(client.ask("wc 1 0 1"), QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(controllerCommands().contains("TARE"), 10000);
    QCOMPARE(client.ask("wc 1 0 0"), QStringLiteral("ok")); // OFF does nothing
    // Another TARE is taken once a poll has followed the first.
    QVERIFY(client.askUntil("wr 1 0 1", QStringLiteral("ok")));
    QTRY_COMPARE_WITH_TIMEOUT(controllerCommands().count("TARE"), 2, 10000);

    // A set value goes out, is asked back, and the pair shows the controller's answer.
    QCOMPARE(client.ask("wf 1 104 2.5 abcd"), QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(controllerCommands().join(' ').contains("SV03=2.5 SV03?"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(client.ask("rh 1 104 2") == QLatin1String("ok 16416 0"), 10000);
    // SV01 rounded as the window rounds it, half to even.
    QCOMPARE(client.ask("wf 1 100 20.5 abcd"), QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(controllerCommands().contains("SV01=20"), 10000);
    // One the controller cannot take is refused, and nothing goes out.
    QCOMPARE(client.ask("wf 1 102 0 abcd"), QStringLiteral("exception 3"));
    QCOMPARE(client.ask("wf 1 106 nan abcd"), QStringLiteral("exception 3"));
    // Reading all six: each pair shows what the controller answers.
    QCOMPARE(client.ask("wr 1 0 2"), QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(client.ask("rh 1 100 4") == QLatin1String("ok 16800 0 16256 0"),
                             10000);
    QVERIFY(!controllerCommands().join(' ').contains("SV02="));
    QVERIFY(!controllerCommands().join(' ').contains("SV04="));
}

// With the window open the server serves the same session: the weight the
// window shows, and a tare that joins the window's commands.
void ModbusTest::servesBesideTheWindow()
{
    startSim();
    startProgram({"--modbus-tcp", QString::number(m_port)}, true);
    QVERIFY(waitForMessage(QStringLiteral("listening on 127.0.0.1:%1").arg(m_port)));
    Client client;
    QVERIFY(client.start(tcp()));
    waitForWeights(client);
    QCOMPARE(client.ask("ri 1 4 2"), QStringLiteral("ok 0 3500"));
    QCOMPARE(client.ask("wc 1 0 1"), QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(controllerCommands().contains("TARE"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(client.ask("ri 1 4 2") == QLatin1String("ok 0 0"), 15000);
    QCOMPARE(m_program.state(), QProcess::Running);
}

void ModbusTest::lowWordFirst()
{
    startSim();
    startProgram({"--modbus-tcp", QString::number(m_port), "--modbus-word-order", "cdab"});
    Client client;
    QVERIFY(client.start(tcp()));
    waitForWeights(client);
    const QStringList input = client.ask("ri 1 0 6").split(' ');
    QCOMPARE(input.mid(0, 3), (QStringList{"ok", "0", "16480"}));
    QCOMPARE(input.mid(5, 2), (QStringList{"3500", "0"}));
    QCOMPARE(client.ask("wf 1 104 2.5 cdab"), QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(controllerCommands().contains("SV03=2.5"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(client.ask("rh 1 104 2") == QLatin1String("ok 0 16416"), 10000);
}

void ModbusTest::refusesWritesItMustNot()
{
    // No controller: the registers say so, and writes are refused with 4.
    startProgram({"--modbus-tcp", QString::number(m_port)});
    QVERIFY(waitForMessage(QStringLiteral("listening on")));
    {
        Client client;
        QVERIFY(client.start(tcp()));
        QCOMPARE(client.ask("ri 1 0 7"), QStringLiteral("ok 32704 0 0 0 32768 0 65535"));
        QCOMPARE(client.ask("wc 1 0 1"), QStringLiteral("exception 4"));
        QCOMPARE(client.ask("wf 1 100 20 abcd"), QStringLiteral("exception 4"));
        QCOMPARE(client.ask("wr 1 0 9"), QStringLiteral("exception 3")); // 3 before 4
    }
    cleanup();

    // Read-only: every write is an illegal function; reads are served.
    m_messages.clear();
    startSim();
    startProgram({"--modbus-tcp", QString::number(m_port), "--modbus-read-only"});
    Client client;
    QVERIFY(client.start(tcp()));
    waitForWeights(client);
    QCOMPARE(client.ask("wc 1 0 1"), QStringLiteral("exception 1"));
    QCOMPARE(client.ask("wr 1 0 1"), QStringLiteral("exception 1"));
    QCOMPARE(client.ask("wf 1 104 2.5 abcd"), QStringLiteral("exception 1"));
    QCOMPARE(client.ask("rd 1 0 1"), QStringLiteral("ok 1"));
    QVERIFY(!controllerCommands().contains("TARE"));
    QVERIFY(!controllerCommands().join(' ').contains("SV03"));
}

// Over TCP too, only the unit given is answered: no broadcast, no 255.
void ModbusTest::answersOnlyItsUnit()
{
    startSim();
    startProgram({"--modbus-tcp", QString::number(m_port), "--modbus-unit", "7"});
    QVERIFY(waitForMessage(QStringLiteral("unit 7")));
    Client client;
    QVERIFY(client.start(tcp()));
    QCOMPARE(client.ask("raw 7 0400030001").left(10), QStringLiteral("reply 0402"));
    QCOMPARE(client.ask("raw 1 0400030001"), QStringLiteral("no reply"));
    QCOMPARE(client.ask("raw 255 0400030001"), QStringLiteral("no reply"));
    QCOMPARE(client.ask("raw 0 050000ff00"), QStringLiteral("no reply"));
    QVERIFY(!controllerCommands().contains("TARE"));
}

void ModbusTest::rtuOverPseudoTerminals()
{
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is needed (scripts/lib.sh installs it)");
    QProcess &socat = m_socat;
    const QString server = m_dir->filePath("rtu-server");
    const QString plc = m_dir->filePath("rtu-plc");
    socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + server,
                                          QStringLiteral("pty,raw,echo=0,link=") + plc});
    QVERIFY(socat.waitForStarted());
    QTRY_VERIFY(QFileInfo(server).isSymLink() && QFileInfo(plc).isSymLink());
    // Opened before the server takes the port, to read the line settings it sets.
    const int line = ::open(QFile::encodeName(server).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(line >= 0);

    startSim();
    startProgram({"--modbus-rtu", server + ":9600:N"});
    QVERIFY(waitForMessage(QStringLiteral("at 9600 baud, 8 data bits, parity N, 1 stop bit")));
    termios settings{};
    QCOMPARE(::tcgetattr(line, &settings), 0);
    ::close(line);
    QCOMPARE(::cfgetospeed(&settings), speed_t(B9600));
    QCOMPARE(settings.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(settings.c_cflag & CSTOPB, tcflag_t(0));

    Client client;
    QVERIFY(client.start({"rtu", plc, "9600", "N"}));
    waitForWeights(client);
    QCOMPARE(client.ask("ri 1 0 2"), QStringLiteral("ok 16480 0"));
    QCOMPARE(client.ask("ri 2 0 2"), QStringLiteral("no reply"));
    // A bad CRC is ignored; the next frame is answered (unit 1, input 3, count 1).
    QCOMPARE(client.ask("rawrtu 1 010400030001ffff"), QStringLiteral("no reply"));
    QCOMPARE(client.ask("rawrtu 1 010400030001c1ca").left(12), QStringLiteral("reply 010402"));
    // Random bytes without a pause, longer than any frame takes: dropped, and
    // the requests after them are answered.
    QVERIFY(client.ask("junkrtu 1 2").startsWith(QLatin1String("sent")));
    QTRY_COMPARE_WITH_TIMEOUT(client.ask("ri 1 0 2"), QStringLiteral("ok 16480 0"), 15000);
    // A broadcast write is carried out, without a reply.
    QCOMPARE(client.ask("rawrtu 1 00050000ff008deb"), QStringLiteral("no reply"));
    QTRY_VERIFY_WITH_TIMEOUT(controllerCommands().contains("TARE"), 10000);
    QVERIFY(client.askUntil("wc 1 0 1", QStringLiteral("ok")));
    QTRY_COMPARE_WITH_TIMEOUT(controllerCommands().count("TARE"), 2, 10000);
}

void ModbusTest::startRefusals()
{
    // A busy port, the controller's own port as the RTU device: a message, exit 2.
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
    startProgram({"--modbus-tcp", QString::number(busy.serverPort())});
    QVERIFY(m_program.waitForFinished(10000));
    QCOMPARE(m_program.exitCode(), 2);
    QVERIFY(m_program.readAllStandardError().contains("cannot listen"));

    startSim();
    startProgram({"--modbus-rtu", m_dir->filePath("ports/com1")});
    QVERIFY(m_program.waitForFinished(10000));
    QCOMPARE(m_program.exitCode(), 2);
    QVERIFY(m_program.readAllStandardError().contains("the controller's port"));

    for (const QStringList &options :
         {QStringList{"--modbus-unit", "3"}, QStringList{"--modbus-tcp", "0"},
          QStringList{"--modbus-tcp", "localhost:502"},
          QStringList{"--modbus-tcp", "1502", "--modbus-unit", "248"},
          QStringList{"--modbus-tcp", "1502", "--modbus-word-order", "badc"}}) {
        startProgram(options);
        QVERIFY(m_program.waitForFinished(10000));
        QCOMPARE(m_program.exitCode(), 2);
    }
}

void ModbusTest::badInputChangesNothing()
{
    startSim();
    startProgram({"--modbus-tcp", QString::number(m_port)});
    Client client;
    QVERIFY(client.start(tcp()));
    waitForWeights(client);

    // Random bytes, half frames and a length that promises more than comes.
    for (const QByteArray &bytes :
         {QByteArray::fromHex("deadbeef00112233445566778899aabbccddeeff"),
          QByteArray::fromHex("00010000"), QByteArray::fromHex("000100000100010400"),
          QByteArray::fromHex("0001000000000104"), QByteArray(5000, '\xff')}) {
        QTcpSocket junk;
        junk.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(junk.waitForConnected(5000));
        junk.write(bytes);
        QVERIFY(junk.waitForBytesWritten(5000));
    }
    // A client that sends and never reads is closed before its replies pile up.
    QVERIFY(client.ask("hog 1 20").startsWith(QLatin1String("closed")));

    // More than 32 at once: the extra ones are closed while none is idle long enough
    // to give way; the client that polls keeps being answered.
    // The poller has just asked, so it is not the idlest when the crowd comes.
    const auto connectedAndFresh = [&client] { // status bits 0 and 1
        const QStringList status = client.ask("ri 1 2 1").split(' ');
        return status.value(0) == QLatin1String("ok") && (status.value(1).toInt() & 3) == 3;
    };
    QVERIFY(connectedAndFresh());
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < 40; ++i) {
        crowd.push_back(std::make_unique<QTcpSocket>());
        crowd.back()->connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(crowd.back()->waitForConnected(5000));
    }
    const auto closed = [&crowd] {
        return std::count_if(crowd.begin(), crowd.end(), [](const auto &socket) {
            socket->waitForReadyRead(0);
            return socket->state() != QAbstractSocket::ConnectedState;
        });
    };
    // The poller holds one of the 32 places.
    QTRY_COMPARE_WITH_TIMEOUT(closed(), 9, 10000);
    QVERIFY(connectedAndFresh());
    // Once they have been idle a while, a newcomer takes the place of the oldest.
    std::vector<std::unique_ptr<QTcpSocket>> newcomers;
    const auto newcomerAnswered = [this, &newcomers] {
        newcomers.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket &socket = *newcomers.back();
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket.waitForConnected(5000))
            return false;
        socket.write(QByteArray::fromHex("000900000006010400030001"));
        return socket.waitForReadyRead(1000) && socket.bytesAvailable() >= 11;
    };
    QTRY_VERIFY_WITH_TIMEOUT(newcomerAnswered(), 20000);
    crowd.front()->waitForReadyRead(100);
    QCOMPARE(crowd.front()->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(crowd[1]->state(), QAbstractSocket::ConnectedState);

    // Polling went on throughout, and the program is still there.
    const QString before = client.ask("ri 1 3 1");
    QTRY_VERIFY_WITH_TIMEOUT(client.ask("ri 1 3 1") != before, 10000);
    QCOMPARE(m_program.state(), QProcess::Running);
}

// A client writing as fast as it can: TAREs back to back, then SV03 back to
// back. Each write is answered; no TARE goes out while one is pending, the
// last value written reaches the controller with no backlog behind it, and
// the polls go on.
void ModbusTest::writeFloodKeepsThePollsGoing()
{
    startSim();
    startProgram({"--modbus-tcp", QString::number(m_port)});
    Client client;
    QVERIFY(client.start(tcp()));
    waitForWeights(client);

    const QString flood = client.ask("flood 1 tare 300");
    const QStringList tares = flood.split(' ');
    QCOMPARE(tares.value(0), QStringLiteral("ok"));
    QVERIFY2(tares.value(5) == QLatin1String("0"), qPrintable(flood)); // nothing but ok or busy
    const int accepted = tares.value(1).toInt();
    QVERIFY(accepted >= 1);
    QCOMPARE(accepted + tares.value(3).toInt(), 300);
    QCOMPARE(client.ask("flood 1 sv3 2000"), QStringLiteral("ok 2000 busy 0 other 0"));
    const int counted = client.ask("ri 1 3 1").mid(3).toInt();

    // The polls go on at once, and the last value written is what stays.
    QTRY_VERIFY_WITH_TIMEOUT(client.ask("ri 1 3 1").mid(3).toInt() >= counted + 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(controllerCommands().contains("SV03=2000"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(client.ask("rh 1 104 2"), QStringLiteral("ok 17658 0"), 10000);
    const QStringList commands = controllerCommands();
    const qsizetype setValues = commands.filter(QRegularExpression("^SV03=")).size();
    const int later = client.ask("ri 1 3 1").mid(3).toInt();
    QTRY_VERIFY_WITH_TIMEOUT(client.ask("ri 1 3 1").mid(3).toInt() >= later + 2, 10000);
    const QStringList after = controllerCommands();
    QCOMPARE(after.filter(QRegularExpression("^SV03=")).size(), setValues);

    // Every TARE acknowledged went out, each with a poll between it and the next.
    QCOMPARE(after.count("TARE"), accepted);
    bool polledSinceTare = true;
    for (const QString &command : after) {
        if (command == QLatin1String("TARE")) {
            QVERIFY2(polledSinceTare, qPrintable(after.join(' ')));
            polledSinceTare = false;
        } else if (command == QLatin1String("PV01?")) {
            polledSinceTare = true;
        }
    }
    QCOMPARE(m_program.state(), QProcess::Running);
}

// The session in this process, its loop held while the client asks: what
// the writes leave waiting is what they are bounded to. A TARE waiting
// refuses the next with 6; of several values for one set value the latest
// goes; the value the controller holds sends nothing; a calibration holding
// the line refuses every write with 6.
void ModbusTest::writesWaitingAreBounded()
{
    ControllerPeer peer;
    QVERIFY(peer.plugIn(m_dir->filePath("ports/com1")));
    const auto held = std::make_shared<QHash<QString, QByteArray>>();
    peer.setResponder([held](const QString &command) -> QByteArray {
        if (command == QLatin1String("AT"))
            return "OK\r\n";
        if (command == QLatin1String("PV01?"))
            return "PV01=2.000\r\n";
        if (command == QLatin1String("ST01?"))
            return "ST01=S--\r\n";
        if (command.size() < 5 || !command.startsWith(QLatin1String("SV0")))
            return {};
        const QString name = command.left(4);
        if (command.at(4) == u'=')
            held->insert(name, command.mid(5).toLatin1());
        return name.toLatin1() + '=' + held->value(name, "0") + "\r\n";
    });
    platform::ProgramLocation::set(m_dir->path(), QStringLiteral("kivora"));
    session::ScaleSession session;
    session.cycle().setTiming({200, 5000, 150});
    session.startSearch();
    QSignalSpy rows(&session, &session::ScaleSession::rowReceived);
    QTRY_VERIFY_WITH_TIMEOUT(rows.size() >= 2, 20000);
    modbus::ServerSettings settings;
    settings.tcp = modbus::ServerSettings::Tcp{QHostAddress::LocalHost, m_port};
    modbus::ModbusService service(session, settings);
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    Client client;
    QVERIFY(client.start(tcp()));

    QCOMPARE(client.ask("wc 1 0 1"), QStringLiteral("ok"));
    QCOMPARE(client.ask("wr 1 0 1"), QStringLiteral("exception 6"));
    QCOMPARE(client.ask("wc 1 0 1"), QStringLiteral("exception 6"));
    for (const char *value : {"1.5", "2", "2.5"})
        QCOMPARE(client.ask(QStringLiteral("wf 1 104 %1 abcd").arg(value)), QStringLiteral("ok"));
    QVERIFY(peer.waitFor(QStringLiteral("SV03?"), 1, 10000));
    QCOMPARE(peer.count(QStringLiteral("TARE")), 1);
    QCOMPARE(peer.count(QStringLiteral("SV03=2.5")), 1);
    QCOMPARE(peer.count(QStringLiteral("SV03=1.5")) + peer.count(QStringLiteral("SV03=2")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(client.ask("rh 1 104 2"), QStringLiteral("ok 16416 0"), 10000);

    // Once a poll has followed the TARE, another is taken. The value SV03
    // holds goes nowhere: the write after it, to SV04, is sent alone.
    QVERIFY(peer.waitForAnother(QStringLiteral("PV01?"), 10000));
    QCOMPARE(client.ask("wc 1 0 1"), QStringLiteral("ok"));
    QCOMPARE(client.ask("wf 1 104 2.5 abcd"), QStringLiteral("ok"));
    QCOMPARE(client.ask("wf 1 106 3 abcd"), QStringLiteral("ok"));
    QVERIFY(peer.waitFor(QStringLiteral("SV04?"), 1, 10000));
    QCOMPARE(peer.count(QStringLiteral("TARE")), 2);
    QCOMPARE(peer.count(QStringLiteral("SV03=2.5")), 1);

    // A calibration has the line: every write is refused with 6, none waits.
    session.beginExclusive();
    QCOMPARE(client.ask("wc 1 0 1"), QStringLiteral("exception 6"));
    QCOMPARE(client.ask("wf 1 108 4 abcd"), QStringLiteral("exception 6"));
    QCOMPARE(client.ask("wr 1 0 2"), QStringLiteral("exception 6"));
    session.endExclusive();
    QCOMPARE(client.ask("wf 1 110 5 abcd"), QStringLiteral("ok"));
    QVERIFY(peer.waitFor(QStringLiteral("SV06?"), 1, 10000));
    QCOMPARE(peer.count(QStringLiteral("SV05=4")), 0);
    QCOMPARE(peer.count(QStringLiteral("SV01?")), 0); // the reading asked for never went
}

QTEST_GUILESS_MAIN(ModbusTest)
#include "tst_modbus.moc"
