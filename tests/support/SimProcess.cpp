#include "SimProcess.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

QString SimProcess::program()
{
    const QString fromTestRunner = qEnvironmentVariable("KIVORA_SIM");
    if (!fromTestRunner.isEmpty())
        return fromTestRunner;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../kivora-sim");
}

bool SimProcess::start(const QString &linkPath, const QStringList &options)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program(), QStringList{QStringLiteral("--link"), linkPath} + options);
    if (!m_process.waitForStarted(5000))
        return false;
    for (int i = 0; i < 100 && !QFileInfo(linkPath).isSymLink(); ++i)
        QTest::qWait(20);
    return QFileInfo(linkPath).isSymLink();
}

void SimProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000))
        m_process.kill();
    m_process.waitForFinished(1000);
}
