#include "ControllerPeer.h"
#include "ScriptedScale.h"
#include "SimProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>

// kivora --headless as another program or a service would run it: no display,
// rows on standard output, stopped by a signal.
class HeadlessTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void printsRowsUntilTerminated();
    void refusesWhatItCannotRecordTo();
    void answersWithoutAWeightHaveAnEmptyWeight();
    void recordStableKeepsOneRowPerWeighing();
    void recordStableWithoutAStatusKeepsEveryRow();
    void followsALoadProfileOnTheSimulator();

private:
    // Polled at every 0.5 s tick (a sample time of 0, which only the file can give).
    static void writeFastIni(const QString &folder);
    // Runs the program until the scripted controller has answered this many
    // polls; its standard output and error.
    std::pair<QByteArray, QString> runUntilPolled(const QStringList &arguments,
                                                  const ScriptedScale &scale, int polls);
    // The program linked into the test folder, so its settings file and ports
    // are the folder's own.
    void startProgram(QProcess &process, const QStringList &arguments);
    void startProgramIn(const QString &folder, QProcess &process, const QStringList &arguments);
    // A folder with the program linked into it and a ports/ folder beside it.
    static bool prepareFolder(const QString &folder);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void HeadlessTest::init()
{
    if (qEnvironmentVariableIsEmpty("KIVORA_PROGRAM"))
        QSKIP("KIVORA_PROGRAM is not set (the test runner sets it)");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(prepareFolder(m_dir->path()));
}

bool HeadlessTest::prepareFolder(const QString &folder)
{
    return QDir(folder).mkpath(QStringLiteral("ports")) &&
           QFile::link(qEnvironmentVariable("KIVORA_PROGRAM"), folder + QStringLiteral("/kivora"));
}

void HeadlessTest::startProgram(QProcess &process, const QStringList &arguments)
{
    startProgramIn(m_dir->path(), process, arguments);
}

void HeadlessTest::startProgramIn(const QString &folder, QProcess &process,
                                  const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.start(folder + QStringLiteral("/kivora"), arguments);
}

void HeadlessTest::printsRowsUntilTerminated()
{
    // Polled every second.
    QFile ini(m_dir->filePath("kivora.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("1,\"9600\",1\r\n\"Load\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n");
    ini.close();
    SimProcess sim;
    QVERIFY(sim.start(m_dir->filePath("ports/com1"), {"--load", "3.5"}));

    const QString recording = m_dir->filePath("weights.csv");
    QProcess program;
    startProgram(program, {"--headless", "--record", recording});
    QVERIFY(program.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += program.readAllStandardOutput()).count('\n') >= 4, 10000);
#ifdef Q_OS_LINUX
    // Publishing's library, and the OpenSSL it brings, are loaded only to publish.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    for (const char *library : {"libmosquitto", "libssl", "libcrypto"})
        QVERIFY2(!mapped.contains(library), library);
#endif
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(5000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    out += program.readAllStandardOutput();
    const QString err = QString::fromUtf8(program.readAllStandardError());

    QList<QByteArray> rows = out.split('\n');
    QCOMPARE(rows.takeLast(), QByteArray()); // every row is whole
    QCOMPARE(rows.first(), QByteArray("time,weight,reply,state\r"));
    static const QRegularExpression row(QStringLiteral(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d,3\.5,PV01=3\.50*,(stable|motion|)\r$)"));
    for (const QByteArray &r : rows.mid(1))
        QVERIFY2(row.match(QString::fromUtf8(r)).hasMatch(), r.constData());
    QVERIFY2(err.contains(QLatin1String("Found: OK")), qPrintable(err));
    QVERIFY2(!err.contains(QLatin1String("STime:")), qPrintable(err)); // no poll counter

    // The recording holds the same rows, and the port was let go: a second
    // program can take it at once.
    QFile recorded(recording);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    QVERIFY(out.startsWith(recorded.readAll().left(out.indexOf('\n') + 1)));
    QProcess second;
    startProgram(second, {"--headless"});
    QVERIFY(second.waitForStarted());
    QByteArray secondErr;
    QTRY_VERIFY_WITH_TIMEOUT((secondErr += second.readAllStandardError()).contains("Found: OK"),
                             8000);
    second.terminate();
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitCode(), 0);
}

void HeadlessTest::refusesWhatItCannotRecordTo()
{
    QProcess program;
    startProgram(program, {"--headless", "--record", m_dir->path()});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 1);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(err.contains(m_dir->path()), qPrintable(err));
    QVERIFY(program.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(HeadlessTest)
// A reply without a number, or a fault instead of a reply, is no weight of
// 0 kg: its row keeps the line and leaves the weight empty.
void HeadlessTest::answersWithoutAWeightHaveAnEmptyWeight()
{
    QFile ini(m_dir->filePath("kivora.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("1,\"9600\",1\r\n\"Load\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n");
    ini.close();
    ControllerPeer peer;
    QVERIFY(peer.plugIn(m_dir->filePath("ports/com1")));
    const QList<QByteArray> answers{"PV01=noise\r\n", "ERR: no load cell\r\n", "PV01=\r\n",
                                    "PV01=2.5\r\n"};
    int polls = 0;
    peer.setResponder([&](const QString &c) -> QByteArray {
        if (c == "AT")
            return "OK\r\n";
        return c == "PV01?" ? answers.value(polls++, "PV01=2.5\r\n") : QByteArray();
    });

    QProcess program;
    startProgram(program, {"--headless"});
    QVERIFY(program.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += program.readAllStandardOutput()).count('\n') >= 5, 15000);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(5000));
    const QList<QByteArray> rows = out.split('\n');
    const QStringList expected{",,PV01=noise,\r", ",,ERR: no load cell,\r", ",,PV01=,\r",
                               ",2.5,PV01=2.5,\r"};
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(rows.at(i + 1).endsWith(expected[i].toLatin1()), rows.at(i + 1).constData());
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(err.contains(QLatin1String("controller: ERR: no load cell")), qPrintable(err));
}

void HeadlessTest::writeFastIni(const QString &folder)
{
    QFile ini(folder + QStringLiteral("/kivora.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("1,\"9600\",0\r\n\"Load\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n");
}

std::pair<QByteArray, QString> HeadlessTest::runUntilPolled(const QStringList &arguments,
                                                            const ScriptedScale &scale, int polls)
{
    QProcess program;
    startProgram(program, arguments);
    program.waitForStarted();
    if (!QTest::qWaitFor([&] { return scale.polls() >= polls; }, 30000))
        qWarning("only %d polls came", scale.polls()); // the caller's checks fail
    ::kill(pid_t(program.processId()), SIGTERM);
    program.waitForFinished(5000);
    return {program.readAllStandardOutput(), QString::fromUtf8(program.readAllStandardError())};
}

// 0 -> 2 kg -> 0 -> 3 kg -> 0 gives two rows, on standard output and in the
// recording alike.
void HeadlessTest::recordStableKeepsOneRowPerWeighing()
{
    writeFastIni(m_dir->path());
    ControllerPeer peer;
    QVERIFY(peer.plugIn(m_dir->filePath("ports/com1")));
    ScriptedScale scale(peer,
                        {{"PV01=0.000", "SZ-"},
                         {"PV01=2.000", "M--"},
                         {"PV01=2.000", "S--"},
                         {"PV01=2.000", "S--"},
                         {"PV01=0.000", "SZ-"},
                         {"PV01=3.000", "S--"},
                         {"PV01=3.000", "S--"},
                         {"PV01=0.000", "SZ-"}},
                        true);
    const QString recording = m_dir->filePath("weights.csv");
    const auto [out, err] =
        runUntilPolled({"--headless", "--record-stable", "--record", recording}, scale, 9);
    QVERIFY2(scale.polls() >= 9, qPrintable(err));

    const QList<QByteArray> rows = out.split('\n');
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], QByteArray("time,weight,reply,state\r"));
    QVERIFY2(rows[1].endsWith(",2,PV01=2.000,stable\r"), rows[1].constData());
    QVERIFY2(rows[2].endsWith(",3,PV01=3.000,stable\r"), rows[2].constData());
    QFile recorded(recording);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    QCOMPARE(recorded.readAll(), out);
    QVERIFY2(!err.contains(QLatin1String("stability unknown")), qPrintable(err));
}

// An older controller: said once, and every weight is a row.
void HeadlessTest::recordStableWithoutAStatusKeepsEveryRow()
{
    writeFastIni(m_dir->path());
    ControllerPeer peer;
    QVERIFY(peer.plugIn(m_dir->filePath("ports/com1")));
    ScriptedScale scale(peer, {{"PV01=0.000", ""}, {"PV01=2.000", ""}}, false);
    const auto [out, err] = runUntilPolled({"--headless", "--record-stable"}, scale, 4);
    QCOMPARE(err.count(QLatin1String("stability unknown")), 1);
    const QList<QByteArray> rows = out.split('\n');
    QVERIFY2(rows.size() >= 4, out.constData());
    const QList<QByteArray> expected{",0,PV01=0.000,\r", ",2,PV01=2.000,\r", ",2,PV01=2.000,\r"};
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(rows.at(i + 1).endsWith(expected[i]), rows.at(i + 1).constData());
}

// What a run of rows says, phase by phase: "stable 2" for stable rows (the
// weight as a whole kg when it is within a division of one, else as it came),
// "motion" for the rest, a repeat of the phase before dropped. The rows of
// the controller's first second, before it has a second of readings to call
// the scale stable, are left out.
static QStringList phasesOf(const QByteArray &out)
{
    QStringList phases;
    for (const QByteArray &row : out.split('\n').mid(1)) {
        const QList<QByteArray> fields = row.trimmed().split(',');
        if (fields.size() != 4)
            continue; // the header, or a row still on its way
        QString phase = QString::fromLatin1(fields[3]);
        if (phase == QLatin1String("stable")) {
            const double kg = fields[1].toDouble();
            phase += u' ' + (std::abs(kg - std::round(kg)) <= 0.0010001
                                 ? QString::number(std::lround(kg))
                                 : QString::fromLatin1(fields[1]));
        } else if (phases.isEmpty() && phase == QLatin1String("motion")) {
            continue;
        }
        if (phases.isEmpty() || phases.last() != phase)
            phases << phase;
    }
    return phases;
}

// 0 -> 2 kg -> 0 -> 3 kg -> 0 on the simulator, with noise inside the motion
// band and ramps of 2 and 3 kg a second: every row's state follows the load,
// and one record per weighing keeps the two loads. The two programs run side
// by side, each with its own folder and simulator.
void HeadlessTest::followsALoadProfileOnTheSimulator()
{
    // The first zero is long enough for the programs to have found the
    // controller; each load is held for four seconds, settled in about one.
    const QByteArray profile = "# seconds kg noise\n"
                               "0 0 0.0002\n5 0 0.0002\n"
                               "6 2 0.0002\n10 2 0.0002\n"
                               "11 0 0.0002\n14 0 0.0002\n"
                               "15 3 0.0002\n19 3 0.0002\n"
                               "20 0 0.0002\n";
    QTemporaryDir everyRowDir;
    const QString oneRowDir = m_dir->path();
    QVERIFY(prepareFolder(everyRowDir.path()));
    SimProcess sims[2];
    for (int i = 0; i < 2; ++i) {
        const QString folder = i == 0 ? everyRowDir.path() : oneRowDir;
        writeFastIni(folder);
        const QString profileFile = writeLoadProfile(folder, profile);
        QVERIFY(!profileFile.isEmpty());
        QVERIFY(sims[i].start(folder + QStringLiteral("/ports/com1"),
                              {QStringLiteral("--load-profile"), profileFile}));
    }
    const QString recording = m_dir->filePath("weights.csv");
    QProcess everyRow, onePerWeighing;
    startProgramIn(everyRowDir.path(), everyRow, {"--headless"});
    startProgramIn(oneRowDir, onePerWeighing,
                   {"--headless", "--record-stable", "--record", recording});
    QVERIFY(everyRow.waitForStarted());
    QVERIFY(onePerWeighing.waitForStarted());
    const auto stop = [](QProcess &program) {
        ::kill(pid_t(program.processId()), SIGTERM);
        program.waitForFinished(5000);
    };
    auto stopBoth = qScopeGuard([&] {
        stop(everyRow);
        stop(onePerWeighing);
    });

    // Until the zero after the last load has held for a few polls, which both
    // programs have seen, their simulators having started together.
    const QStringList expected{"stable 0", "motion",   "stable 2", "motion",  "stable 0",
                               "motion",   "stable 3", "motion",   "stable 0"};
    QByteArray out;
    int rowsAtLastZero = -1;
    const auto settledAtTheEnd = [&] {
        out += everyRow.readAllStandardOutput();
        const QStringList seen = phasesOf(out);
        const qsizetype lastLoad = seen.lastIndexOf(QStringLiteral("stable 3"));
        if (lastLoad < 0 || seen.size() < lastLoad + 3)
            return false;
        if (rowsAtLastZero < 0)
            rowsAtLastZero = int(out.count('\n'));
        return out.count('\n') >= rowsAtLastZero + 3;
    };
    QTRY_VERIFY_WITH_TIMEOUT(settledAtTheEnd(), 60000);
    stopBoth.dismiss();
    stop(everyRow);
    stop(onePerWeighing);
    out += everyRow.readAllStandardOutput();
    // The program finds the controller within a few seconds; one that took
    // longer on a busy machine missed the first zero, but no more.
    const QStringList seen = phasesOf(out);
    QVERIFY2(seen.size() >= expected.size() - 2, qPrintable(seen.join(QLatin1String(" | "))));
    QCOMPARE(seen, expected.mid(expected.size() - seen.size()));

    const QByteArray recorded = onePerWeighing.readAllStandardOutput();
    const QList<QByteArray> rows = recorded.split('\n');
    QCOMPARE(rows.size(), 4); // the header, two rows and the end of the last
    QCOMPARE(rows[0], QByteArray("time,weight,reply,state\r"));
    for (int i = 1; i <= 2; ++i) {
        const QList<QByteArray> fields = rows[i].trimmed().split(',');
        QCOMPARE(fields.size(), 4);
        QVERIFY2(std::abs(fields[1].toDouble() - (i + 1)) <= 0.0010001, rows[i].constData());
        QCOMPARE(fields[3], QByteArray("stable"));
    }
    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), recorded);
}

#include "tst_headless.moc"
