#pragma once

#include "modbus/RequestCounts.h"
#include "modbus/RequestHandler.h"
#include "modbus/ServerSettings.h"
#include "modbus/SessionState.h"

#include <QObject>
#include <QThread>
#include <memory>

namespace session {
class ScaleSession;
}

namespace modbus {

class TcpServer;
class RtuServer;

// The scale served to PLCs over Modbus TCP and/or RTU, as the options ask:
// the servers, the state they answer from, and the session they submit
// commands to. A face like the window: it never touches the controller's
// port. The servers run on a thread of their own, so a client asking as fast
// as it can does not hold up the session's polling.
class ModbusService : public QObject {
    Q_OBJECT
public:
    ModbusService(session::ScaleSession &session, const ServerSettings &settings,
                  QObject *parent = nullptr);
    ~ModbusService() override;

    // Listens and opens the serial port; false, with the reason, when either
    // cannot be done (a busy or forbidden TCP port, a serial port that does
    // not open or is the controller's own).
    bool start(QString *error);
    // The requests answered so far, for the metrics; read from any thread.
    const RequestCounts &requestCounts() const { return m_counts; }

signals:
    // What happened to a server, for the log.
    void message(const QString &text);

private:
    // On the servers' thread.
    bool openServers(QString *error);
    bool openTcp(QString *error);
    bool openRtu(QString *error);

    ServerSettings m_settings;
    SessionState m_state;
    RequestHandler m_handler;
    RequestCounts m_counts;
    QThread m_thread;
    std::unique_ptr<QObject> m_threadContext; // lives on m_thread: work is sent to it
    std::unique_ptr<TcpServer> m_tcp;
    std::unique_ptr<RtuServer> m_rtu;
};

// The device the controller is polled on, as the settings file names it.
QString controllerDevice();

} // namespace modbus
