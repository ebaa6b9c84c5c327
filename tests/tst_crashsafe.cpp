// Settings saves killed at random moments: the file always reads back as the
// old or the new settings, never as a torn file, and a save that reported
// success is never lost.
#include "config/ConfigFile.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

namespace {

// Save number n: the sample time counts the saves, and odd and even saves
// differ in length, so a file torn between two of them cannot read back as
// either.
config::Config variant(int n)
{
    const bool odd = n % 2;
    config::Config c;
    c.comPort = odd ? 7 : 1;
    c.baud = odd ? QStringLiteral("115200") : QStringLiteral("9600");
    c.sampleTime = std::int16_t(n);
    for (int i = 1; i <= 4; ++i)
        c.labels[i] = QString(odd ? 300 : 3, QLatin1Char(char('a' + i)));
    c.factors = {0, odd ? 2.5f : 1.0f, 1, 1, 1};
    return c;
}

// The child: saves one variant after another, reporting each finished save by
// its number, until it is killed.
int saveLoop(const char *path)
{
    QString error;
    for (int n = 1; n < 30000; ++n) {
        if (!config::writeConfigFile(QString::fromLocal8Bit(path), variant(n), &error))
            return 1;
        std::printf("%d\n", n);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

class CrashSafeTest : public QObject {
    Q_OBJECT
private slots:
    void killedSavesLeaveOldOrNew();
};

void CrashSafeTest::killedSavesLeaveOldOrNew()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kivora.ini"));
    QString error;
    QVERIFY(config::writeConfigFile(path, variant(0), &error));
    int keptLast = 0, tookNext = 0;
    for (int round = 0; round < 200; ++round) {
        QProcess saver;
        saver.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--save-loop"), path});
        // Killed right after it reports one to four finished saves, so the kill
        // lands in the save that follows.
        const int wanted = 1 + QRandomGenerator::global()->bounded(4);
        int reported = 0;
        while (reported < wanted) {
            if (!saver.canReadLine())
                QVERIFY2(saver.waitForReadyRead(30000),
                         qPrintable(QStringLiteral("round %1: no save reported").arg(round)));
            while (saver.canReadLine())
                reported = saver.readLine().trimmed().toInt();
        }
        saver.kill(); // SIGKILL
        QVERIFY(saver.waitForFinished(30000));

        // The last reported save is on the disk, or the one after it replaced
        // it whole; nothing older and nothing torn.
        const auto loaded = config::readConfigFile(path);
        QVERIFY2(loaded, qPrintable(QStringLiteral("round %1: unreadable").arg(round)));
        const int saved = loaded->sampleTime;
        QVERIFY2(*loaded == variant(saved),
                 qPrintable(QStringLiteral("round %1: torn").arg(round)));
        QVERIFY2(saved >= reported,
                 qPrintable(QStringLiteral("round %1: save %2 was reported, the file holds %3")
                                .arg(round)
                                .arg(reported)
                                .arg(saved)));
        keptLast += saved == reported;
        tookNext += saved > reported;
    }
    qInfo("200 kills: the last reported save %d times, a later one %d times; files left: %s",
          keptLast, tookNext, qPrintable(QDir(dir.path()).entryList(QDir::Files).join(u' ')));
    // At most the one side file of a save cut short, never one per kill.
    QStringList left = QDir(dir.path()).entryList(QDir::Files);
    left.removeAll(QStringLiteral("kivora.ini.saving"));
    QCOMPARE(left, QStringList{QStringLiteral("kivora.ini")});
}

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--save-loop") == 0)
        return saveLoop(argv[2]);
    QCoreApplication app(argc, argv);
    CrashSafeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashsafe.moc"
