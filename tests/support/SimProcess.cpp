#include "SimProcess.h"
#include "ChildProcess.h"

#include <QCoreApplication>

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
    return childprocess::startWithLink(
        m_process, program(), QStringList{QStringLiteral("--link"), linkPath} + options, linkPath);
}

void SimProcess::stop()
{
    childprocess::stop(m_process);
}
