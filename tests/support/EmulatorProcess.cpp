#include "EmulatorProcess.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

QString EmulatorProcess::program()
{
    const QString fromTestRunner = qEnvironmentVariable("KIVORA_AVR_EMU");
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

bool EmulatorProcess::start(const QString &linkPath, const QStringList &options)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program(), QStringList{QStringLiteral("--firmware"), firmware(),
                                           QStringLiteral("--link"), linkPath} +
                                   options);
    if (!m_process.waitForStarted(5000))
        return false;
    for (int i = 0; i < 250 && !QFileInfo(linkPath).isSymLink(); ++i)
        QTest::qWait(20);
    return QFileInfo(linkPath).isSymLink();
}

void EmulatorProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(1000);
}

void EmulatorProcess::command(const QByteArray &line)
{
    m_process.write(line + '\n');
    m_process.waitForBytesWritten(5000);
}
