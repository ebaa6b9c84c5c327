#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace config {
struct Config;
}
namespace devicelink {
class DeviceLink;
}
namespace platform {
class SerialControl;
}

namespace control {

// The time between two polls: every STime + 1 ticks of 0.5 s (an STime of 0
// or less, possible only from the file, polls at every tick).
constexpr int pollPeriodMs(int sampleTime, int tickMs = 500)
{
    return (sampleTime > 0 ? sampleTime + 1 : 1) * tickMs;
}

// What the status line's background says.
enum class StatusTone { Keep, Wait, Fault, Data, Found };

// Searching for the controller and polling it once found. The probe timer
// ("Timer1") probes every 2.5 s while searching, the silence timer
// ("TimerCom") reports silence 5 s after the first unanswered probe, and the
// poll timer ("StTimer") counts 0.5 s ticks and polls every STime + 1.
class ConnectionCycle : public QObject {
    Q_OBJECT
public:
    ConnectionCycle(platform::SerialControl &port, devicelink::DeviceLink &link,
                    const config::Config &config, QObject *parent = nullptr);

    // Shows "wait..." and arms the probe; the caller has loaded the settings.
    void startSearch();
    // One attempt: line settings, open if closed, "AT".
    void initAndProbe();
    // Any line from the controller.
    void lineReceived();
    // "OK" from the controller: the search ends and polling starts.
    void controllerFound();
    void stopPolling();
    void stopAll();
    // While held, poll ticks send nothing (a calibration polls at its own
    // pace); the timer keeps running so polling resumes where it was.
    void holdPolling(bool held) { m_pollingHeld = held; }

    bool searching() const { return m_probeTimer.isActive(); }
    bool polling() const { return m_pollTimer.isActive(); }
    bool awaitingAnswer() const { return m_silenceTimer.isActive(); }
    int pollTicks() const { return m_pollTicks; }

    static QString failureText(int number);

signals:
    void statusChanged(const QString &text, control::StatusTone tone, const QString &detail);
    // Polling stopped because the controller cannot be reached.
    void connectionLost();
    // A weight poll went out; the next line answers it.
    void pollSent();

private:
    void tickProbe();
    void tickSilence();
    void tickPoll();
    void reportFailure(int number, const QString &detail);
    void resumeSearch(int number, const QString &detail);

    platform::SerialControl &m_port;
    devicelink::DeviceLink &m_link;
    const config::Config &m_config;
    QTimer m_probeTimer;
    QTimer m_silenceTimer;
    QTimer m_pollTimer;
    int m_pollTicks = 0; // ticks since the last poll
    bool m_pollingHeld = false;
};

} // namespace control
