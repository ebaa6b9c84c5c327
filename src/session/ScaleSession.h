#pragma once

#include "config/Config.h"
#include "control/ConnectionCycle.h"
#include "link/DeviceLink.h"
#include "link/StatusReply.h"
#include "platform/SerialControl.h"
#include "platform/SerialDevices.h"
#include "record/OnePerWeighing.h"
#include "record/Recorder.h"
#include "session/FaceCommands.h"
#include "session/SettingsInput.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <memory>
#include <optional>

namespace session {

class LiveState;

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
    // Asks for the six set values, and for SV07 and SV08 when the controller
    // reports its status.
    void readSetValues();
    // The set values as typed (1..8): set value 1 a whole number, 2..6 reals,
    // 7 (the division) a real and 8 (the motion band) a whole number, in the
    // user's format; 7 and 8 only go out when the controller reports its
    // status. False, with nothing sent, when one that would go is not a number.
    bool sendSetValues(const std::array<QString, 9> &fields);
    // What a face (Modbus, HTTP) asks of the controller, bounded as
    // FaceQueue says: callable from any thread, answered at once. The
    // commands go out on the session's thread a line at a time, each once
    // the line is quiet, so a poll that falls due goes before them. A set
    // value written is asked for back, so what the controller kept is read as
    // any set value is.
    Admission submit(const FaceCommand &command);
    // A calibration has the controller to itself: until endExclusive(), the
    // session's own polling, tare(), readSetValues() and sendSetValues() send
    // nothing, submit() refuses and drops what the faces left waiting, and
    // only poll() and sendCommands() reach the controller.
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

    // Whether the controller reports its weighing status: asked after each
    // "OK". While it does, each poll asks for it too and each row carries it.
    control::StatusSupport statusSupport() const { return m_cycle.statusSupport(); }
    bool speaksStatus() const { return statusSupport() == control::StatusSupport::Spoken; }
    // The status that came with the latest weight; unknown while the
    // controller reports none and once the weight is stale.
    const devicelink::WeighingStatus &weighingStatus() const { return m_weighingStatus; }
    // The division d in kg, once the controller has said it ("SV07=").
    std::optional<double> division() const { return m_division; }
    // One record per weighing: the outputs (rowRecorded()) get a weight only
    // once it is stable, once per load. With a controller that reports no
    // status they get every row, and stabilityUnknown() says so.
    void setRecordStable(bool onePerWeighing);
    bool recordStable() const { return m_recordStable; }

    // Every weight received is recorded while the recorder runs.
    record::Recorder &recorder() { return m_recorder; }
    control::ConnectionCycle &cycle() { return m_cycle; }
    devicelink::DeviceLink &link() { return m_link; }
    const platform::SerialControl &port() const { return m_port; }
    // The state the faces (Modbus, HTTP) answer from, one for all of them;
    // made on the first call, which is on the session's thread.
    LiveState &liveState();

signals:
    void configApplied(const config::Config &config);
    void stateChanged(session::ScaleSession::State state);
    void statusChanged(const QString &text, control::StatusTone tone, const QString &detail);
    void controllerFound();
    // TARE went to the controller, from the window or a face.
    void tareSent();
    // A weight reply, its value as the weight display shows it.
    void weightReceived(const QString &shown);
    // Every answer to a weight poll: a weight reply, with or without a
    // number, or a fault the controller answered with; with the status that
    // followed it when the controller reports one.
    void rowReceived(const record::WeightRow &row);
    // The rows for the outputs (the record, the headless rows, the broker):
    // every row, or one per weighing (setRecordStable()).
    void rowRecorded(const record::WeightRow &row);
    void statusSupportChanged(control::StatusSupport support);
    void weighingStatusChanged(const devicelink::WeighingStatus &status);
    // Rows are to be recorded one per weighing, but the controller reports no
    // status: every row is recorded.
    void stabilityUnknown();
    // The controller refused a command ("ERR: in motion" after "TARE"); the
    // weight is not affected.
    void commandRefused(const QString &line);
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
    QStringList setValueQuestions() const;
    // The next line of a face's command, once what is queued has gone out.
    void feedFaceCommands();
    QStringList commandLines(const FaceCommand &command) const;
    void takeStatusSupport(control::StatusSupport support);
    void takeStatus(const devicelink::WeighingStatus &status);
    void askDivision();
    void takeRow(const record::WeightRow &row);
    void releasePendingRow();
    void emitRow(const record::WeightRow &row);
    void setWeighingStatus(const devicelink::WeighingStatus &status);
    // Polling stopped, or no weight came for a while: a row still waiting for
    // its status goes without, and the status is no longer known.
    void endReading();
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
    devicelink::WeighingStatus m_weighingStatus;
    std::optional<double> m_division;
    bool m_divisionAnswered = false; // an "SV07=" came from this controller
    bool m_divisionAsked = false;    // an "SV07?" is queued and not yet out
    // A poll's row waits for the status asked for right after it.
    std::optional<record::WeightRow> m_pendingRow;
    bool m_recordStable = false;
    record::OnePerWeighing m_onePerWeighing;
    record::Recorder m_recorder;
    platform::SerialDeviceScan m_deviceScan;
    FaceQueue m_faces;
    QStringList m_faceLines;    // what is left of the face command under way
    bool m_faceFeeding = false; // one of its lines, or the wait for the line, is queued
    std::unique_ptr<LiveState> m_liveState;
};

} // namespace session
