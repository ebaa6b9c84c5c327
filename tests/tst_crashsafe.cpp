// Settings saves killed at random moments: the file always reads back as the
// old or the new settings, never as a torn file.
#include "config/ConfigFile.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

namespace {

config::Config variant(int which)
{
    config::Config c;
    c.comPort = which ? 7 : 1;
    c.baud = which ? QStringLiteral("115200") : QStringLiteral("9600");
    c.sampleTime = which ? 9 : 2;
    for (int i = 1; i <= 4; ++i)
        c.labels[i] = QString(which ? 300 : 3, QLatin1Char(char('a' + i)));
    c.factors = {0, which ? 2.5f : 1.0f, 1, 1, 1};
    return c;
}

// The child: saves the two variants in turn until it is killed.
int saveLoop(const char *path)
{
    QString error;
    for (int n = 0;; ++n) {
        if (!config::writeConfigFile(QString::fromLocal8Bit(path), variant(n % 2), &error))
            return 1;
        if (n == 0) {
            std::puts("saving");
            std::fflush(stdout);
        }
    }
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
    int sawOld = 0, sawNew = 0;
    for (int round = 0; round < 200; ++round) {
        QProcess saver;
        saver.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--save-loop"), path});
        QVERIFY(saver.waitForReadyRead(5000));
        QTest::qSleep(QRandomGenerator::global()->bounded(5));
        saver.kill(); // SIGKILL
        QVERIFY(saver.waitForFinished(5000));

        const auto loaded = config::readConfigFile(path);
        QVERIFY2(loaded, qPrintable(QStringLiteral("round %1: unreadable").arg(round)));
        const bool isOld = *loaded == variant(0), isNew = *loaded == variant(1);
        QVERIFY2(isOld || isNew, qPrintable(QStringLiteral("round %1: torn").arg(round)));
        sawOld += isOld;
        sawNew += isNew;
    }
    qInfo("200 kills: %d old, %d new; files left: %s", sawOld, sawNew,
          qPrintable(QDir(dir.path()).entryList(QDir::Files).join(u' ')));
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
