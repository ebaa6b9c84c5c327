#pragma once

#include "config/Config.h"
#include "control/ConnectionCycle.h"
#include "link/DeviceLink.h"
#include "platform/SerialControl.h"
#include "platform/SerialDevices.h"
#include "record/Recorder.h"
#include "session/SettingsInput.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>

namespace session {

// The scale: the settings and their file, the port, the line protocol, the
// search and polling cycle and what the controller's lines mean. The window
// and the headless runner drive it and show what it reports.
class ScaleSession : public QObject {
    Q_OBJECT
public:
    // Where the scale stands. Searching: probing for the controller (also
    // when the port cannot be opened; statusChanged() says why). Connected:
    // the controller answered and is polled. Lost: the port went away while
    // polling; the search runs again. Fault: the controller answers polls
    // with a fault of its own instead of a weight.
    enum class State { Searching, Connected, Lost, Fault };
    Q_ENUM(State)

    explicit ScaleSession(QObject *parent = nullptr);
    ~ScaleSession() override;

    // Loads the settings and starts searching for the controller.
    void startSearch();
    void loadConfig();

    // Saves the settings the fields stand for, once the commands already
    // asked for have gone out: writes the file, closes the port and searches
    // again; saveFinished() tells how it went, and nothing changes unless the
    // file was written. False at once when a field cannot be used.
    bool saveConfig(const SettingsInput &input);

    void stopPolling();
    // The commands of the buttons. One that cannot be sent (no port, a port
    // lost) is shown as the port's failure in the status line.
    void tare();
    void readSetValues();
    // The six set values as typed (1..6): set value 1 a whole number, the
    // others reals, in the user's format. False, with nothing sent, when one
    // is not a number.
    bool sendSetValues(const std::array<QString, 7> &fields);
    // One set value (1..6), already one the controller takes, then asks for
    // it back, so what the controller kept is read as any set value is.
    void sendSetValue(int index, double value);
    // A calibration has the controller to itself: until endExclusive(), the
    // session's own polling, tare(), readSetValues() and sendSetValues() send
    // nothing, and only poll() and sendCommands() reach the controller.
    void beginExclusive();
    void endExclusive();
    // A weight poll at the caller's pace; the answer comes as any poll's.
    void poll(devicelink::DeviceLink::Done done = {});
    void sendCommands(const QStringList &commands, devicelink::DeviceLink::Done done = {});
    // The program ends: the port is let go and nothing more is sent.
    void shutdown();
    // Each line from the controller, as the receiver delivers it.
    void handleDeviceLine(const QString &line);

    State state() const { return m_state; }
    const config::Config &config() const { return m_config; }
    const QString &iniPath() const { return m_iniPath; }
    // "Kivora: " and the name the program was started under.
    const QString &deviceName() const { return m_deviceName; }

    // Every weight received is recorded while the recorder runs.
    record::Recorder &recorder() { return m_recorder; }
    control::ConnectionCycle &cycle() { return m_cycle; }
    devicelink::DeviceLink &link() { return m_link; }
    const platform::SerialControl &port() const { return m_port; }

signals:
    void configApplied(const config::Config &config);
    void stateChanged(session::ScaleSession::State state);
    void statusChanged(const QString &text, control::StatusTone tone, const QString &detail);
    void controllerFound();
    // A weight reply, its value as the weight display shows it.
    void weightReceived(const QString &shown);
    // Every answer to a weight poll, for the outputs: a weight reply, with or
    // without a number, or a fault the controller answered with.
    void rowReceived(const record::WeightRow &row);
    void setValueReceived(int index, const QString &shown);
    // The same reply as a number, when it held one.
    void setValueRead(int index, double value);
    // A line that is neither "OK" nor a value reply, such as a fault the
    // controller reports.
    void messageReceived(const QString &line);
    // The controller answered a weight poll with something other than a
    // weight ("ERR: no load cell"): the weight shown is stale at once.
    void faultReported(const QString &line);
    // The weight shown is no longer being read: polling stopped, the
    // connection was lost, or no weight came for several poll periods.
    void weightStale();
    void saveFinished(bool saved, const QString &reason);
    // The serial devices there are, listed after the port would not open.
    void serialDevicesListed(const QString &description);

private:
    // The port number and line settings are ones the port takes.
    bool configUsable() const;
    void writeAndRestart(const config::Config &next);
    void sendUserCommands(const QStringList &commands);
    void markStale();
    void setState(State state);

    config::Config m_config;
    QString m_iniPath;
    QString m_deviceName;
    platform::SerialControl m_port;
    devicelink::DeviceLink m_link{m_port};
    control::ConnectionCycle m_cycle{m_port, m_link, m_config};
    QTimer m_freshness;
    State m_state = State::Searching;
    bool m_weightLive = false;
    bool m_pollUnanswered = false; // the next line is the answer to a poll
    bool m_exclusive = false;
    record::Recorder m_recorder;
    platform::SerialDeviceScan m_deviceScan;
};

} // namespace session
