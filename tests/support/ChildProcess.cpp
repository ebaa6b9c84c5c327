/*
 * Helpers for test children that publish a link to their pseudo-terminal: start one and wait for
 * its link, or end one with a grace period.
 */
#include "ChildProcess.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTest>

namespace childprocess {

bool startWithLink(QProcess &process, const QString &program, const QStringList &arguments,
                   const QString &linkPath, int timeoutMs)
{
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return false;
    // The timeout is counted again after startup, so the whole wait can reach twice timeoutMs.
    // qWait keeps the test's event loop running between checks.
    const QDeadlineTimer deadline(timeoutMs);
    while (!QFileInfo(linkPath).isSymLink()) {
        if (deadline.hasExpired() || process.state() != QProcess::Running)
            return false;
        QTest::qWait(20);
    }
    return true;
}

void stop(QProcess &process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(graceMs))
        process.kill();
    process.waitForFinished(1000);
}

} // namespace childprocess
