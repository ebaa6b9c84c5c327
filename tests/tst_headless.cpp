#include "ControllerPeer.h"
#include "SimProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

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

private:
    // The program linked into the test folder, so its settings file and ports
    // are the folder's own.
    void startProgram(QProcess &process, const QStringList &arguments);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void HeadlessTest::init()
{
    if (qEnvironmentVariableIsEmpty("KIVORA_PROGRAM"))
        QSKIP("KIVORA_PROGRAM is not set (the test runner sets it)");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("ports")));
    QVERIFY(QFile::link(qEnvironmentVariable("KIVORA_PROGRAM"), m_dir->filePath("kivora")));
}

void HeadlessTest::startProgram(QProcess &process, const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_dir->path());
    process.start(m_dir->filePath("kivora"), arguments);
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
    QCOMPARE(rows.first(), QByteArray("time,weight,reply\r"));
    static const QRegularExpression row(QStringLiteral(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d,3\.5,PV01=3\.50*\r$)"));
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
    const QStringList expected{",,PV01=noise\r", ",,ERR: no load cell\r", ",,PV01=\r",
                               ",2.5,PV01=2.5\r"};
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(rows.at(i + 1).endsWith(expected[i].toLatin1()), rows.at(i + 1).constData());
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(err.contains(QLatin1String("controller: ERR: no load cell")), qPrintable(err));
}

#include "tst_headless.moc"
