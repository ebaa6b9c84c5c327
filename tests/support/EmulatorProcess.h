#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

// kivora-avr-emu running the firmware, started by a test with its link in
// place; its standard input is the scale's other side ("load 4"), its
// standard output kept line by line.
class EmulatorProcess {
public:
    static QString program();
    static QString firmware();
    // Both were built (they need simavr and avr-gcc).
    static bool available();

    EmulatorProcess();
    ~EmulatorProcess() { stop(); }
    // Starts the runner and waits until the link exists.
    bool start(const QString &linkPath, const QStringList &options = {});
    void stop();
    // One line to the runner, written at once: the serial line's waits do not
    // run the event loop that would.
    void command(const QByteArray &line);

    // Waits for a line on standard output after the first `from` lines.
    // Emulated time falls behind on a loaded host (a fifth of real time has
    // been seen), so the waits are generous.
    bool waitForLine(const QString &line, int from, int timeoutMs = 30000) const;
    // Waits for a line beginning with `prefix` after the first `from` lines;
    // that line, or an empty one.
    QString waitForLineStarting(const QString &prefix, int from, int timeoutMs = 30000) const;
    const QStringList &lines() const { return m_lines; }
    // What the runner reported on standard error: misuse of the hardware, for one.
    const QString &errors() const { return m_errors; }

private:
    QProcess m_process;
    QByteArray m_partial;
    QStringList m_lines;
    QString m_errors;
};
