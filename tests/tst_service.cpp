/*
 * Tests how the program behaves under a service manager: StatusPacer's timing of status lines, the
 * journal's line format with priority prefixes, and whole runs of the program with its standard
 * error and a notification socket that the test owns. NotifySocket binds a datagram socket and
 * keeps every datagram it has drained, so tests can ask whether one notification came before
 * another. The end-to-end tests call prepareFolder before startUnderManager, send SIGTERM to end
 * the run, and are skipped when KIVORA_PROGRAM does not name the program.
 */
#include "ControllerPeer.h"
#include "SimProcess.h"
#include "service/Messages.h"
#include "service/StatusPacer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using service::Priority;
using service::StatusPacer;
using Kind = StatusPacer::Kind;

namespace {

// A service manager's notification socket, as systemd holds it: a datagram
// socket whose path the program finds in NOTIFY_SOCKET.
class NotifySocket {
public:
    // The socket is non-blocking so that messages() can drain it without waiting. If the socket
    // cannot be created, or the encoded path does not fit sun_path with room left for its
    // terminating zero, the object stays unbound and isBound() reports false.
    explicit NotifySocket(const QString &path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Zero-filled, so the copied path ends in a zero byte, since the length check keeps it
        // shorter than sun_path.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (m_fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
            return;
        std::copy(name.begin(), name.end(), address.sun_path);
        // bind creates the socket file at the path; the destructor removes that file again.
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        QFile::remove(m_path);
    }
    bool isBound() const { return m_bound; }
    const QString &path() const { return m_path; }

    // Every message received so far, each as its assignments.
    const QList<QStringList> &messages()
    {
        // recv on the non-blocking socket returns -1 once nothing is queued, which ends the loop.
        // Each datagram is one notification, split at newlines into its assignments with empty
        // lines dropped. A datagram longer than 4096 bytes is cut to that length.
        char buffer[4096];
        for (;;) {
            const auto got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            m_messages << QString::fromUtf8(buffer, got).split(u'\n', Qt::SkipEmptyParts);
        }
        return m_messages;
    }
    // The index of the first message holding this assignment (or, ending in
    // '*', one beginning so), or -1.
    qsizetype find(const QString &assignment)
    {
        // For example, "STATUS=Polling port 1*" matches "STATUS=Polling port 1: 2.5 kg".
        const bool prefix = assignment.endsWith(u'*');
        const QString start = prefix ? assignment.chopped(1) : assignment;
        // Draining first means the search also covers datagrams that arrived since the last call.
        const QList<QStringList> &all = messages();
        for (qsizetype i = 0; i < all.size(); ++i) {
            for (const QString &item : all[i]) {
                if (prefix ? item.startsWith(start) : item == assignment)
                    return i;
            }
        }
        return -1;
    }
    qsizetype count(const QString &assignment)
    {
        qsizetype n = 0;
        // Counts exact matches only, including a repeat of the same assignment within one message.
        for (const QStringList &message : messages())
            n += message.count(assignment);
        return n;
    }
    // One line per message, used as the failure text of the checks.
    QString dump()
    {
        QStringList lines;
        for (const QStringList &message : messages())
            lines << message.join(u" | ");
        return lines.join(u'\n');
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
    QList<QStringList> m_messages;
};

// Gives "device:inode" in decimal, the form JOURNAL_STREAM uses, or an empty array when stat
// fails.
QByteArray deviceAndInode(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return QByteArray::number(quint64(info.st_dev)) + ':' +
           QByteArray::number(quint64(info.st_ino));
}

} // namespace

// Running under a service manager: readiness, status, watchdog and stop on
// its notification socket, and messages the journal files by priority.
class ServiceTest : public QObject {
    Q_OBJECT
private slots:
    // The _data slot supplies the rows that QTest runs pacesTheStatus once for.
    void pacesTheStatus_data();
    void pacesTheStatus();
    void messagesForTheJournal();
    void qtMessagesCarryTheirPriority();
    void notifiesTheServiceManager();
    void watchdogOnlyForItsOwnProcess();
    void statusTellsTheControllersFault();
    void instanceNameSelectsItsSettings();
    void refusedOptionsAreErrorsInTheJournal();

private:
    // The program linked into a test folder, with a fast-polling settings file
    // and a ports/ folder for port 1.
    static bool prepareFolder(const QTemporaryDir &dir);
    // The program under a shell that makes it WATCHDOG_PID's process, as the
    // manager starts it; standard error to a file.
    void startUnderManager(QProcess &program, const QTemporaryDir &dir,
                           const QProcessEnvironment &env, const QStringList &arguments);
    // Removes display variables and every manager variable inherited from the test runner, so each
    // test sets only the ones it checks.
    static QProcessEnvironment programEnvironment();
};

// Each step: at a time, a line offered (empty: the held line's timer fires)
// and what is sent then (empty: nothing).
struct PacerStep {
    // The time handed to the pacer, on the same scale as StatusPacer::ReadingIntervalMs.
    qint64 at;
    Kind kind;
    QString offered;
    QString sent;
};
// Needed so that QTest::addColumn and QFETCH can carry a list of steps.
Q_DECLARE_METATYPE(QList<PacerStep>)

void ServiceTest::pacesTheStatus_data()
{
    QTest::addColumn<QList<PacerStep>>("steps");
    const auto change = [](qint64 at, const char *line, const char *sent) {
        return PacerStep{at, Kind::Change, QString::fromLatin1(line), QString::fromLatin1(sent)};
    };
    const auto reading = [](qint64 at, const char *line, const char *sent) {
        return PacerStep{at, Kind::Reading, QString::fromLatin1(line), QString::fromLatin1(sent)};
    };
    // The kind is ignored here, because an empty offered line makes pacesTheStatus call takeHeld.
    const auto timer = [](qint64 at, const char *sent) {
        return PacerStep{at, Kind::Reading, QString(), QString::fromLatin1(sent)};
    };
    QTest::newRow("changes at once, repeats never")
        << QList<PacerStep>{change(0, "Searching", "Searching"), change(10, "Searching", ""),
                            change(20, "Searching: No response!", "Searching: No response!"),
                            change(30, "Polling", "Polling")};
    // Trace: 1 kg at 0 is sent; 2 kg at 300 is held, then replaced by 3 kg at 600; the timer at
    // 999 is early, and at 1000 it sends 3 kg; 4 kg at 1500 is held until 2000.
    QTest::newRow("a weight a second, the last one held goes when due")
        << QList<PacerStep>{reading(0, "1 kg", "1 kg"), reading(300, "2 kg", ""),
                            reading(600, "3 kg", ""),   timer(999, ""),
                            timer(1000, "3 kg"),        reading(1500, "4 kg", ""),
                            timer(2000, "4 kg")};
    // 2500 is more than a second after 0, so 2 kg goes at once; 3400 is only 900 after 2500, so 3
    // kg is held.
    QTest::newRow("a weight after a quiet second goes at once") << QList<PacerStep>{
        reading(0, "1 kg", "1 kg"), reading(2500, "2 kg", "2 kg"), reading(3400, "3 kg", "")};
    // The repeated 1 kg at 1200 sends nothing and does not restart the second, so 2 kg at 1300,
    // more than a second after 0, goes at once, and 3 kg at 1400 waits.
    QTest::newRow("the same weight again is no new line, and starts no second")
        << QList<PacerStep>{reading(0, "1 kg", "1 kg"), reading(1200, "1 kg", ""),
                            reading(1300, "2 kg", "2 kg"), reading(1400, "3 kg", "")};
    // 1 kg at 400 equals the last line sent, so it replaces the held 2 kg and nothing is left to
    // send at 1000.
    QTest::newRow("a held weight the scale went back from is dropped")
        << QList<PacerStep>{reading(0, "1 kg", "1 kg"), reading(200, "2 kg", ""),
                            reading(400, "1 kg", ""), timer(1000, "")};
    // A change is sent at once and empties the hold, so the timer at 1000 finds nothing; a later
    // change is sent at once too.
    QTest::newRow("a change drops the held weight and does not wait for the second")
        << QList<PacerStep>{reading(0, "1 kg", "1 kg"), reading(200, "2 kg", ""),
                            change(300, "Lost", "Lost"), timer(1000, ""),
                            change(1100, "Searching", "Searching")};
}

void ServiceTest::pacesTheStatus()
{
    QFETCH(QList<PacerStep>, steps);
    StatusPacer pacer;
    for (const PacerStep &step : steps) {
        // A step with no offered line stands for the held line's timer firing.
        const std::optional<QString> sent = step.offered.isEmpty()
                                                ? pacer.takeHeld(step.at)
                                                : pacer.offer(step.offered, step.kind, step.at);
        // "No line sent" compares as an empty string, so an empty sent column means the pacer
        // returned nothing.
        QCOMPARE(sent.value_or(QString()), step.sent);
        // Whatever is held is due within the second after the last weight sent.
        if (const auto due = pacer.heldDueAt())
            QVERIFY2(*due > step.at && *due <= step.at + StatusPacer::ReadingIntervalMs,
                     qPrintable(QString::number(*due)));
    }
}

void ServiceTest::messagesForTheJournal()
{
    // Each line of a message carries the priority: the journal makes an entry
    // of every line.
    QCOMPARE(service::messageLines(Priority::Warning, QStringLiteral("No response!"), true,
                                   service::Stamp::Time, QStringLiteral("2026-12-14T10:00:00")),
             QByteArray("<4>No response!\n"));
    QCOMPARE(service::messageLines(Priority::Info, QStringLiteral("devices:\n/dev/ttyUSB0"), true,
                                   service::Stamp::None),
             QByteArray("<6>devices:\n<6>/dev/ttyUSB0\n"));
    QCOMPARE(service::messageLines(Priority::Error, QStringLiteral("cannot listen"), false,
                                   service::Stamp::Time, QStringLiteral("2026-12-14T10:00:00")),
             QByteArray("2026-12-14T10:00:00 cannot listen\n"));
    QCOMPARE(
        service::messageLines(Priority::Error, QStringLiteral("a\nb"), false, service::Stamp::None),
        QByteArray("a\nb\n"));

    // The stream is the journal's only when JOURNAL_STREAM names it.
    QTemporaryDir dir;
    const QString streamPath = dir.filePath(QStringLiteral("stream"));
    const QString otherPath = dir.filePath(QStringLiteral("other"));
    // Two separate files have different inodes, so only the one named in JOURNAL_STREAM may count
    // as the journal.
    std::FILE *stream = std::fopen(QFile::encodeName(streamPath).constData(), "w");
    std::FILE *other = std::fopen(QFile::encodeName(otherPath).constData(), "w");
    QVERIFY(stream && other);
    // Closes both files and clears the variable even when a QVERIFY returns early.
    const auto closeBoth = qScopeGuard([&] {
        std::fclose(stream);
        std::fclose(other);
        qunsetenv("JOURNAL_STREAM");
    });
    qunsetenv("JOURNAL_STREAM");
    QVERIFY(!service::isJournalStream(stream));
    qputenv("JOURNAL_STREAM", deviceAndInode(streamPath));
    QVERIFY(service::isJournalStream(stream));
    QVERIFY(!service::isJournalStream(other));
    // A value that is not "device:inode" makes no stream the journal.
    qputenv("JOURNAL_STREAM", "junk");
    QVERIFY(!service::isJournalStream(stream));

    qputenv("JOURNAL_STREAM", deviceAndInode(streamPath));
    service::printMessage(stream, Priority::Warning, QStringLiteral("to the journal"),
                          service::Stamp::Time);
    // Not the journal, so the line gets the current time instead of a prefix. The check therefore
    // looks only at the leading digit and the text's ending.
    service::printMessage(other, Priority::Warning, QStringLiteral("to a file"),
                          service::Stamp::Time);
    QFile journal(streamPath);
    QVERIFY(journal.open(QIODevice::ReadOnly));
    QCOMPARE(journal.readAll(), QByteArray("<4>to the journal\n"));
    QFile file(otherPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray plain = file.readAll();
    QVERIFY2(plain.endsWith(" to a file\n") && QChar::fromLatin1(plain.at(0)).isDigit(),
             plain.constData());
}

// Qt's own warnings are the program's messages too: standard error, here a
// file that JOURNAL_STREAM names, gets them with their priority.
void ServiceTest::qtMessagesCarryTheirPriority()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stderr"));
    // Standard error is pointed at a file; the original descriptor is saved with dup so it can be
    // put back afterwards.
    const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(file >= 0);
    // Flushed first so that text already buffered goes to the old target and not into the file.
    std::fflush(stderr);
    const int savedStderr = ::dup(STDERR_FILENO);
    QVERIFY(savedStderr >= 0 && ::dup2(file, STDERR_FILENO) >= 0);
    ::close(file);
    qputenv("JOURNAL_STREAM", deviceAndInode(path));
    // Passing nullptr puts back Qt's default handler and returns the test framework's handler,
    // which is reinstalled once the two messages are written.
    const QtMessageHandler testsOwn = qInstallMessageHandler(nullptr);
    service::routeQtMessages();
    qWarning("a warning of Qt's");
    qCritical("and a critical one");
    qInstallMessageHandler(testsOwn);
    qunsetenv("JOURNAL_STREAM");
    // Flushed before the descriptor is restored, so the messages are in the file when it is read.
    std::fflush(stderr);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);

    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // qWarning is filed as priority 4 and qCritical as 3.
    QCOMPARE(written.readAll(), QByteArray("<4>a warning of Qt's\n<3>and a critical one\n"));
}

QProcessEnvironment ServiceTest::programEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "NOTIFY_SOCKET",
                             "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

bool ServiceTest::prepareFolder(const QTemporaryDir &dir)
{
    // The link is named kivora, like kivora.ini beside it; instanceNameSelectsItsSettings shows
    // that the program's name chooses its settings file. Returns false at the first step that
    // fails.
    QFile ini(dir.filePath(QStringLiteral("kivora.ini")));
    // Polled at every 0.5 s tick.
    if (!QDir(dir.path()).mkpath(QStringLiteral("ports")) ||
        !QFile::link(qEnvironmentVariable("KIVORA_PROGRAM"),
                     dir.filePath(QStringLiteral("kivora"))) ||
        !ini.open(QIODevice::WriteOnly) ||
        ini.write("1,\"9600\",0\r\n\"Load\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n") < 0)
        return false;
    ini.close();
    return true;
}

void ServiceTest::startUnderManager(QProcess &program, const QTemporaryDir &dir,
                                    const QProcessEnvironment &env, const QStringList &arguments)
{
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(dir.path());
    program.setStandardErrorFile(dir.filePath(QStringLiteral("stderr")));
    // WATCHDOG_PID names the shell, which becomes the program.
    const QString pidFromShell = env.contains(QStringLiteral("WATCHDOG_PID"))
                                     ? QString()
                                     : QStringLiteral("export WATCHDOG_PID=$$; ");
    // After the -c script, the link path becomes $0 and the arguments become "$@".
    program.start(QStringLiteral("/bin/sh"),
                  QStringList{QStringLiteral("-c"),
                              pidFromShell + QStringLiteral("exec \"$0\" \"$@\""),
                              dir.filePath(QStringLiteral("kivora"))} +
                      arguments);
}

void ServiceTest::notifiesTheServiceManager()
{
    if (qEnvironmentVariableIsEmpty("KIVORA_PROGRAM"))
        QSKIP("KIVORA_PROGRAM is not set (the test runner sets it)");
    QTemporaryDir dir;
    SimProcess sim;
    QVERIFY(prepareFolder(dir));
    // The simulator answers on ports/com1 with a load of 2.5.
    QVERIFY(sim.start(dir.filePath(QStringLiteral("ports/com1")), {"--load", "2.5"}));
    NotifySocket manager(dir.filePath(QStringLiteral("notify")));
    QVERIFY(manager.isBound());
    // The journal's stream is the standard error file.
    const QString stderrPath = dir.filePath(QStringLiteral("stderr"));
    // Created beforehand so that stat can give its inode for JOURNAL_STREAM. QProcess reopens the
    // file truncated, which keeps the same inode.
    QFile created(stderrPath);
    QVERIFY(created.open(QIODevice::WriteOnly));
    created.close();

    QProcessEnvironment env = programEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), manager.path());
    // One second, so at least two WATCHDOG=1 messages should arrive within the ten-second wait.
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
    env.insert(QStringLiteral("JOURNAL_STREAM"), QString::fromLatin1(deviceAndInode(stderrPath)));
    QProcess program;
    startUnderManager(program, dir, env, {QStringLiteral("--headless")});
    QVERIFY(program.waitForStarted());
    // Kills the program if a check fails early; dismissed once it has exited by itself.
    auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished();
    });

    // Ready while still searching, with the status; then polling, with the
    // weight; signs of life every half second meanwhile.
    QTRY_VERIFY2_WITH_TIMEOUT(manager.find(QStringLiteral("STATUS=Polling port 1: 2.5 kg")) >= 0,
                              qPrintable(manager.dump()), 30000);
    // The READY=1 message must carry the searching status, so readiness is sent before polling
    // starts.
    const qsizetype ready = manager.find(QStringLiteral("READY=1"));
    QVERIFY2(ready >= 0, qPrintable(manager.dump()));
    QVERIFY2(manager.messages()[ready].contains(
                 QStringLiteral("STATUS=Searching for the controller on port 1")),
             qPrintable(manager.dump()));
    QVERIFY2(ready < manager.find(QStringLiteral("STATUS=Polling port 1*")),
             qPrintable(manager.dump()));
    QTRY_VERIFY2_WITH_TIMEOUT(manager.count(QStringLiteral("WATCHDOG=1")) >= 2,
                              qPrintable(manager.dump()), 10000);

    // The controller gone: said at once.
    sim.stop();
    QTRY_VERIFY2_WITH_TIMEOUT(
        manager.find(QStringLiteral("STATUS=Lost the controller on port 1, searching again*")) >= 0,
        qPrintable(manager.dump()), 15000);

    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    stop.dismiss();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const qsizetype stopping = manager.find(QStringLiteral("STOPPING=1"));
    QVERIFY2(stopping >= 0 && stopping > ready, qPrintable(manager.dump()));
    QCOMPARE(manager.count(QStringLiteral("READY=1")), 1);

    // Standard error was the journal: each line has its priority and no time
    // of its own; the failure that followed the unplugging is a warning.
    QFile errors(stderrPath);
    QVERIFY(errors.open(QIODevice::ReadOnly));
    // The trailing newline leaves an empty last element, which the loop skips. An empty file gives
    // one empty element, no loop passes and a failed warned check.
    const QList<QByteArray> lines = errors.readAll().split('\n');
    QVERIFY2(lines.contains("<6>Found: OK"), qPrintable(lines.join('\n')));
    bool warned = false;
    for (const QByteArray &line : lines.mid(0, lines.size() - 1)) {
        QVERIFY2(line.startsWith("<6>") || line.startsWith("<4>") || line.startsWith("<3>"),
                 line.constData());
        warned = warned || line.startsWith("<4>");
    }
    QVERIFY2(warned, qPrintable(lines.join('\n')));
}

// The manager's watchdog watches the process it started: a program that
// inherited WATCHDOG_USEC meant for another keeps quiet.
void ServiceTest::watchdogOnlyForItsOwnProcess()
{
    if (qEnvironmentVariableIsEmpty("KIVORA_PROGRAM"))
        QSKIP("KIVORA_PROGRAM is not set (the test runner sets it)");
    QTemporaryDir dir;
    SimProcess sim;
    QVERIFY(prepareFolder(dir));
    QVERIFY(sim.start(dir.filePath(QStringLiteral("ports/com1")), {"--load", "1.25"}));
    NotifySocket manager(dir.filePath(QStringLiteral("notify")));
    QVERIFY(manager.isBound());
    QProcessEnvironment env = programEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), manager.path());
    // 100 ms, with WATCHDOG_PID set to the test's own pid, so startUnderManager leaves it alone
    // and it never matches the program's pid.
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("100000"));
    env.insert(QStringLiteral("WATCHDOG_PID"), QString::number(::getpid()));
    QProcess program;
    startUnderManager(program, dir, env, {QStringLiteral("--headless")});
    QVERIFY(program.waitForStarted());
    // Polling comes well after many a 50 ms tick would have.
    QTRY_VERIFY2_WITH_TIMEOUT(manager.find(QStringLiteral("STATUS=Polling port 1: 1.25 kg")) >= 0,
                              qPrintable(manager.dump()), 30000);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
    // The watchdog interval is not meant for this process, so no WATCHDOG=1 may have been sent.
    QCOMPARE(manager.count(QStringLiteral("WATCHDOG=1")), 0);
    QVERIFY(manager.find(QStringLiteral("READY=1")) >= 0);
}

// A fault the controller answers a poll with is the status, as the controller's
// own text, but never with a control character in it.
void ServiceTest::statusTellsTheControllersFault()
{
    if (qEnvironmentVariableIsEmpty("KIVORA_PROGRAM"))
        QSKIP("KIVORA_PROGRAM is not set (the test runner sets it)");
    QTemporaryDir dir;
    QVERIFY(prepareFolder(dir));
    ControllerPeer peer;
    QVERIFY(peer.plugIn(dir.filePath(QStringLiteral("ports/com1"))));
    int polls = 0;
    // Answers AT with OK, ignores other unknown commands, and answers the first two PV01? polls
    // with a weight and later ones with a fault text that contains an escape byte.
    peer.setResponder([&](const QString &command) -> QByteArray {
        if (command == QLatin1String("AT"))
            return "OK\r\n";
        if (command != QLatin1String("PV01?"))
            return {};
        return polls++ < 2 ? "PV01=3.000\r\n" : "ERR: no\x1bload cell\r\n";
    });
    NotifySocket manager(dir.filePath(QStringLiteral("notify")));
    QVERIFY(manager.isBound());
    QProcessEnvironment env = programEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), manager.path());
    QProcess program;
    startUnderManager(program, dir, env, {QStringLiteral("--headless")});
    QVERIFY(program.waitForStarted());
    // The escape byte must show as a space in the status.
    QTRY_VERIFY2_WITH_TIMEOUT(
        manager.find(QStringLiteral(
            "STATUS=Polling port 1: the controller reports \"ERR: no load cell\"")) >= 0,
        qPrintable(manager.dump()), 30000);
    // The earlier weight, 3.000, shows as "3 kg" before the fault.
    QVERIFY2(manager.find(QStringLiteral("STATUS=Polling port 1: 3 kg")) >= 0,
             qPrintable(manager.dump()));
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
}

// As the unit starts an instance: the packaged program itself, under the name
// STATE/NAME/NAME (systemd's "@" sets argv[0]) with no file there, in that
// folder. Its settings, port links and everything it writes are the folder's.
void ServiceTest::instanceNameSelectsItsSettings()
{
    if (qEnvironmentVariableIsEmpty("KIVORA_PROGRAM"))
        QSKIP("KIVORA_PROGRAM is not set (the test runner sets it)");
    QTemporaryDir state;
    const QString folder = state.filePath(QStringLiteral("station7"));
    QVERIFY(QDir(folder).mkpath(QStringLiteral("ports")));
    // This file differs from prepareFolder's only in its first field, and the program then polls
    // port 3 at ports/com3.
    QFile ini(folder + QStringLiteral("/station7.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("3,\"9600\",0\r\n\"Load\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n");
    ini.close();
    SimProcess sim;
    QVERIFY(sim.start(folder + QStringLiteral("/ports/com3"), {"--load", "4"}));
    NotifySocket manager(state.filePath(QStringLiteral("notify")));
    QVERIFY(manager.isBound());
    QProcessEnvironment env = programEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), manager.path());
    // HOME points to a folder that is never created; the last check shows that the run left
    // nothing there.
    env.insert(QStringLiteral("HOME"), state.filePath(QStringLiteral("home")));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(folder);
    // bash's exec -a sets argv[0] to folder/station7, a path with no file, while running $1, the
    // real program. Only that name and the working folder tie the run to station7.
    program.start(QStringLiteral("/bin/bash"),
                  {QStringLiteral("-c"),
                   QStringLiteral("exec -a \"$0\" \"$1\" --headless --record weights.csv"),
                   folder + QStringLiteral("/station7"), qEnvironmentVariable("KIVORA_PROGRAM")});
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY2_WITH_TIMEOUT(manager.find(QStringLiteral("STATUS=Polling port 3: 4 kg")) >= 0,
                              qPrintable(manager.dump()), 30000);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
    // The relative --record file must appear in the working folder, not beside the real program.
    QVERIFY(QFileInfo(folder + QStringLiteral("/weights.csv")).size() > 0);
    QVERIFY(!QFileInfo::exists(state.filePath(QStringLiteral("home"))));
}

// A service started with an option the program refuses: the journal files
// the complaint as an error; a terminal gets it plain.
void ServiceTest::refusedOptionsAreErrorsInTheJournal()
{
    if (qEnvironmentVariableIsEmpty("KIVORA_PROGRAM"))
        QSKIP("KIVORA_PROGRAM is not set (the test runner sets it)");
    QTemporaryDir dir;
    const QString errPath = dir.filePath(QStringLiteral("stderr"));
    // The same refused start is run twice: once with JOURNAL_STREAM naming the error file, once as
    // from a terminal.
    for (const bool journal : {true, false}) {
        // A fresh file for each pass, so each pass reads only its own output.
        QFile::remove(errPath);
        QFile created(errPath);
        QVERIFY(created.open(QIODevice::WriteOnly));
        created.close();
        QProcessEnvironment env = programEnvironment();
        if (journal)
            env.insert(QStringLiteral("JOURNAL_STREAM"),
                       QString::fromLatin1(deviceAndInode(errPath)));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setStandardErrorFile(errPath, QIODevice::Append);
        program.start(qEnvironmentVariable("KIVORA_PROGRAM"),
                      {QStringLiteral("--headless"), QStringLiteral("--no-such-option")});
        QVERIFY(program.waitForFinished(10000));
        // A refused option ends the program with exit code 2.
        QCOMPARE(program.exitCode(), 2);
        QFile errors(errPath);
        QVERIFY(errors.open(QIODevice::ReadOnly));
        // trimmed removes the final newline, so there is no empty last line. Under the journal,
        // every line must carry the error prefix; otherwise no line may start with '<'.
        const QList<QByteArray> lines = errors.readAll().trimmed().split('\n');
        QVERIFY2(lines.size() >= 2, lines.join('\n').constData());
        for (const QByteArray &line : lines)
            QVERIFY2(journal ? line.startsWith("<3>") : !line.startsWith('<'), line.constData());
        QVERIFY2(lines.first().contains("no-such-option"), lines.first().constData());
    }
}

// A QCoreApplication main without GUI. The moc include is needed because ServiceTest's Q_OBJECT is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(ServiceTest)
#include "tst_service.moc"
