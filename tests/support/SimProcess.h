#pragma once

#include <QProcess>
#include <QStringList>

// kivora-sim run by a test: started with its link in place, stopped on exit.
class SimProcess {
public:
    static QString program();

    ~SimProcess() { stop(); }
    // Starts the simulator and waits until the link exists.
    bool start(const QString &linkPath, const QStringList &options = {});
    void stop();
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

// Writes a load over time for --load-profile (kivora-sim's, and the emulator
// runner's, which reads the same lines) to profile.txt in folder: its path, or
// an empty string when it cannot be written.
QString writeLoadProfile(const QString &folder, const QByteArray &profile);
