#pragma once

#include "control/StatusTone.h"
#include "link/DeviceLink.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace config {
struct Config;
}
namespace platform {
class SerialControl;
struct PortFailure;
} // namespace platform

namespace control {

// The time between two polls: every STime + 1 ticks of 0.5 s (an STime of 0
// or less, possible only from the file, polls at every tick).
constexpr int pollPeriodMs(int sampleTime, int tickMs = 500)
{
    return (sampleTime > 0 ? sampleTime + 1 : 1) * tickMs;
}

// Whether the controller reports its weighing status ("ST01?"). Unknown until
// it has been asked and has answered, or has let a poll go by without.
enum class StatusSupport { Unknown, Spoken, NotSpoken };

// Searching for the controller and polling it once found. The probe timer
// ("Timer1") probes every 2.5 s while searching, the silence timer
// ("TimerCom") reports silence 5 s after the first unanswered probe, and the
// poll timer ("StTimer") counts 0.5 s ticks and polls every STime + 1.
class ConnectionCycle : public QObject {
    Q_OBJECT
public:
    // The cycle's intervals; tests run it faster.
    struct Timing {
        int probeMs = 2500;
        int silenceMs = 5000;
        int pollTickMs = 500;
    };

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
    void setTiming(const Timing &timing);
    const Timing &timing() const { return m_timing; }
    // While held, poll ticks send nothing (a calibration polls at its own
    // pace); the timer keeps running so polling resumes where it was.
    void holdPolling(bool held) { m_pollingHeld = held; }
    // A weight poll now; pollSent() when it has gone out, then done once the
    // poll's sequence has (with "ST01?" after "PV01?" when the controller
    // reports its status).
    void poll(devicelink::DeviceLink::Done done = {});
    // An "ST01=" reply came.
    void statusAnswered();
    StatusSupport statusSupport() const { return m_statusSupport; }
    // The question after "OK" is queued or out, not yet answered or given up.
    bool statusQuestionWaiting() const { return m_statusQuestion != StatusQuestion::None; }

    bool searching() const { return m_probeTimer.isActive(); }
    bool polling() const { return m_pollTimer.isActive(); }
    bool awaitingAnswer() const { return m_silenceTimer.isActive(); }
    int pollTicks() const { return m_pollTicks; }

    static QString failureText(int number);
    // Shows a port failure as the status line says it.
    void reportFailure(const platform::PortFailure &failure);

signals:
    void statusChanged(const QString &text, control::StatusTone tone, const QString &detail);
    // Polling stopped because the controller cannot be reached.
    void connectionLost();
    // A weight poll went out; the next line answers it.
    void pollSent();
    // The port would not open: what serial devices there are may help.
    void openFailed();
    void statusSupportChanged(control::StatusSupport support);

private:
    void tickProbe();
    void tickSilence();
    void tickPoll();
    void resumeSearch(const platform::PortFailure &failure);
    void commandSent(const QString &command);
    void setStatusSupport(StatusSupport support);

    platform::SerialControl &m_port;
    devicelink::DeviceLink &m_link;
    const config::Config &m_config;
    QTimer m_probeTimer;
    QTimer m_silenceTimer;
    QTimer m_pollTimer;
    Timing m_timing;
    int m_pollTicks = 0; // ticks since the last poll
    bool m_pollingHeld = false;
    bool m_pollWaiting = false; // a tick's poll is queued and not yet all out
    StatusSupport m_statusSupport = StatusSupport::Unknown;
    // The question after an "OK": queued, then out, until answered or a poll
    // has gone out after it.
    enum class StatusQuestion { None, Queued, Asked };
    StatusQuestion m_statusQuestion = StatusQuestion::None;
};

} // namespace control
