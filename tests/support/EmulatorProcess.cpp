/*
 * Runs the emulator on the firmware for a test. Both paths come from environment variables set by
 * the test runner, or otherwise from paths relative to the test binary's folder. Standard output
 * is split into lines as it arrives, and standard error is kept and echoed, both through signals
 * that fire only while the event loop runs; the wait methods keep that loop turning with qWait.
 */
#include "EmulatorProcess.h"
#include "ChildProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>
#include <cstdio>

QString EmulatorProcess::program()
{
    const QString fromTestRunner = qEnvironmentVariable("KIVORA_AVR_EMU");
    // The fallback path is in the parent of the folder holding the test binary.
    return fromTestRunner.isEmpty()
               ? QCoreApplication::applicationDirPath() + QStringLiteral("/../kivora-avr-emu")
               : fromTestRunner;
}

QString EmulatorProcess::firmware()
{
    const QString fromTestRunner = qEnvironmentVariable("KIVORA_FIRMWARE");
    return fromTestRunner.isEmpty() ? QCoreApplication::applicationDirPath() +
                                          QStringLiteral("/../controller/kivora-firmware.elf")
                                    : fromTestRunner;
}

bool EmulatorProcess::available()
{
    return QFileInfo(program()).isExecutable() && QFileInfo(firmware()).isFile();
}

EmulatorProcess::EmulatorProcess()
{
    // Standard error is kept for the tests and still shown.
    QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
        const QByteArray errors = m_process.readAllStandardError();
        m_errors += QString::fromLatin1(errors);
        std::fputs(errors.constData(), stderr);
    });
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
        m_partial += m_process.readAllStandardOutput();
        qsizetype end;
        // Each complete line moves to m_lines without its '\n'; an unfinished tail stays in
        // m_partial until the rest arrives.
        while ((end = m_partial.indexOf('\n')) >= 0) {
            m_lines << QString::fromLatin1(m_partial.left(end));
            m_partial.remove(0, end + 1);
        }
    });
}

bool EmulatorProcess::start(const QString &linkPath, const QStringList &options)
{
    // The link path goes both to the emulator, as --link, and to startWithLink, as the path to
    // wait for.
    return childprocess::startWithLink(
        m_process, program(),
        QStringList{QStringLiteral("--firmware"), firmware(), QStringLiteral("--link"), linkPath} +
            options,
        linkPath);
}

void EmulatorProcess::stop()
{
    childprocess::stop(m_process);
}

void EmulatorProcess::command(const QByteArray &line)
{
    m_process.write(line + '\n');
    m_process.waitForBytesWritten(5000);
}

bool EmulatorProcess::waitForLine(const QString &line, int from, int timeoutMs) const
{
    QElapsedTimer waited;
    waited.start();
    // indexOf searches only from index from onward. Passing the lines().size() taken before a
    // command therefore matches only newer output.
    while (m_lines.indexOf(line, from) < 0) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

QString EmulatorProcess::waitForLineStarting(const QString &prefix, int from, int timeoutMs) const
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        for (qsizetype i = from; i < m_lines.size(); ++i) {
            if (m_lines[i].startsWith(prefix))
                return m_lines[i];
        }
        // The timeout is checked only after a full scan, so a matching line already present is
        // found even with a timeout of 0. An empty string means the wait timed out.
        if (waited.elapsed() > timeoutMs)
            return {};
        QTest::qWait(20);
    }
}
