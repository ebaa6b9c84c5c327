#pragma once

#include "web/HttpSettings.h"

#include <QObject>
#include <functional>
#include <memory>

namespace modbus {
class RequestCounts;
}
namespace publish {
struct DeliveryCounts;
}
namespace session {
class ScaleSession;
}

namespace web {

class Api;
class HttpServer;
class WeighingLog;
struct ServedCounts;

// The scale served over HTTP: the page, the JSON API, the event stream,
// /healthz and /metrics. A face like the window: it reads the session's live
// state and queues commands, never touching the controller's port.
class HttpService : public QObject {
    Q_OBJECT
public:
    HttpService(session::ScaleSession &session, const HttpSettings &settings,
                QObject *parent = nullptr);
    ~HttpService() override;

    // Listens; false with the reason when the users file, the certificate or
    // the address cannot be used.
    bool start(QString *error);
    // Other faces' counters for /metrics (MQTT, Modbus), read on the
    // server's threads.
    void addCounters(std::function<void(ServedCounts &)> counters);
    void addModbusCounters(const modbus::RequestCounts &counts);
    void addMqttCounters(const publish::DeliveryCounts &counts);

signals:
    // What happened to the server, for the log.
    void message(const QString &text);

private:
    ServedCounts counts() const;

    HttpSettings m_settings;
    std::unique_ptr<WeighingLog> m_weighings;
    std::unique_ptr<Api> m_api;
    std::unique_ptr<HttpServer> m_server;
    QList<std::function<void(ServedCounts &)>> m_counters;
};

} // namespace web
