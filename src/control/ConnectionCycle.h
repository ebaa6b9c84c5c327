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

// What the status line's background says.
enum class StatusTone { Keep, Wait, Fault, Data, Found };

// Searching for the controller and polling it once found. Timer1 probes every
// 2.5 s while searching, TimerCom reports silence 5 s after the first
// unanswered probe, StTimer counts 0.5 s ticks and polls every STime + 1.
class ConnectionCycle : public QObject {
    Q_OBJECT
public:
    ConnectionCycle(platform::SerialControl &port, devicelink::DeviceLink &link,
                    const config::Config &config, QObject *parent = nullptr);

    // Shows "wait..." and arms the probe; the caller has loaded the settings.
    void StartSearch();
    // One attempt: line settings, open if closed, "AT".
    void InitAndProbe();
    // Any line from the controller.
    void lineReceived();
    // "OK" from the controller: the search ends and polling starts.
    void controllerFound();
    void stopPolling();
    void stopAll();

    bool searching() const { return Timer1.isActive(); }
    bool polling() const { return StTimer.isActive(); }
    int STimer() const { return m_sTimer; }

    static QString failureText(int number);

    QTimer Timer1;
    QTimer TimerCom;
    QTimer StTimer;

signals:
    void statusChanged(const QString &text, control::StatusTone tone, const QString &detail);
    void busyChanged(bool busy);

private:
    void tickTimer1();
    void tickTimerCom();
    void tickStTimer();
    void reportFailure(int number, const QString &detail);
    void resumeSearch(int number, const QString &detail);

    platform::SerialControl &m_port;
    devicelink::DeviceLink &m_link;
    const config::Config &m_config;
    int m_sTimer = 0; // ticks since the last poll
};

} // namespace control
