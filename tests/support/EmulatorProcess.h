#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

// kivora-avr-emu running the firmware, started by a test with its link in
// place; its standard input is the scale's other side ("load 4").
class EmulatorProcess {
public:
    static QString program();
    static QString firmware();
    // Both were built (they need simavr and avr-gcc).
    static bool available();

    ~EmulatorProcess() { stop(); }
    // Starts the runner and waits until the link exists.
    bool start(const QString &linkPath, const QStringList &options = {});
    void stop();
    // One line to the runner, written at once.
    void command(const QByteArray &line);

private:
    QProcess m_process;
};
