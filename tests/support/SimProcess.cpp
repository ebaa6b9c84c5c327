/*
 * Finds kivora-sim, from KIVORA_SIM when set or else one folder above the test binary, and starts
 * it with --link and the given options, forwarding its standard error. writeLoadProfile saves a
 * profile as profile.txt in a folder.
 */
#include "SimProcess.h"
#include "ChildProcess.h"

#include <QCoreApplication>
#include <QFile>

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

QString writeLoadProfile(const QString &folder, const QByteArray &profile)
{
    QFile file(folder + QStringLiteral("/profile.txt"));
    // A failed open or a short write both give an empty path.
    if (!file.open(QIODevice::WriteOnly) || file.write(profile) != profile.size())
        return {};
    file.close();
    return file.fileName();
}
