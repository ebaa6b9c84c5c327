/*
 * Wires the HTTP face together. The constructor builds the weighing log, the server and the API,
 * and each request the server takes goes through a lambda to Api::answer on that connection's
 * thread. counts() builds the /metrics figures whenever they are asked for, from the server's
 * status tally, the weighing log's total and what each added callback appends. start only listens
 * and reports the address. The destructor stops the server before the API and the log go.
 */
#include "web/HttpService.h"

#include "modbus/RequestCounts.h"
#include "publish/DeliveryCounts.h"
#include "session/LiveState.h"
#include "session/ScaleSession.h"
#include "web/Api.h"
#include "web/HttpServer.h"
#include "web/Metrics.h"
#include "web/WeighingLog.h"

namespace web {

HttpService::HttpService(session::ScaleSession &session, const HttpSettings &settings,
                         QObject *parent)
    : QObject(parent), m_settings(settings), m_weighings(std::make_unique<WeighingLog>(session))
{
    // The server is built before the API because the API needs the server's stopping flag. The
    // handler uses m_api only when a request arrives, which cannot happen before start.
    m_server = std::make_unique<HttpServer>(
        settings, [this](const Request &request) { return m_api->answer(request); });
    m_api = std::make_unique<Api>(
        session, *m_weighings, settings, [this] { return counts(); }, m_server->stopping());
    // When the server stops, this wakes any response waiting on the live state (the event stream)
    // so it sees the stopping flag at once. It captures the session's live state by reference, so
    // the session must outlive the server.
    m_server->setWakeWaiters([&live = session.liveState()] { live.wakeWaiters(); });
}

HttpService::~HttpService()
{
    m_server->stop(); // the threads end before what they answer from goes
}

bool HttpService::start(QString *error)
{
    if (!m_server->start(error))
        return false;
    emit message(
        QStringLiteral("HTTP: serving %1://%2/%3%4")
            .arg(m_settings.tls() ? QStringLiteral("https") : QStringLiteral("http"),
                 m_settings.endpoint(),
                 m_settings.usersFile.isEmpty() ? QString() : QStringLiteral(" (login required)"),
                 m_settings.readOnly ? QStringLiteral(" (read-only)") : QString()));
    return true;
}

void HttpService::addCounters(std::function<void(ServedCounts &)> counters)
{
    // counts() calls these callbacks, on the server's threads, in the order they were added.
    m_counters << std::move(counters);
}

void HttpService::addModbusCounters(const modbus::RequestCounts &requests)
{
    // The RequestCounts is captured by reference, so it must outlive the server answering
    // /metrics.
    addCounters([&requests](ServedCounts &counts) {
        ServedCounts::Family family{"kivora_modbus_requests_total",
                                    "counter",
                                    "Modbus requests answered, by function code and exception "
                                    "code (none: a normal response).",
                                    {}};
        // There is one sample per (function, exception) pair, and exception 0 is labelled "none".
        // Function 3 with exception 2 answered 5 times gives function="3", exception="2" and the
        // value 5.
        const auto answered = requests.counts();
        for (auto it = answered.begin(); it != answered.end(); ++it) {
            const auto [function, exception] = it.key();
            family.samples.append(
                {{{"function", QString::number(function)},
                  {"exception", exception ? QString::number(exception) : QStringLiteral("none")}},
                 double(it.value())});
        }
        counts.others << family;
    });
}

void HttpService::addMqttCounters(const publish::DeliveryCounts &delivery)
{
    // Both figures are atomics read with load, because this runs on server threads while delivery
    // updates them. Each family has one sample with no labels of its own.
    addCounters([&delivery](ServedCounts &counts) {
        counts.others << ServedCounts::Family{"kivora_mqtt_delivered_total",
                                              "counter",
                                              "Weights the MQTT broker has acknowledged.",
                                              {{{}, double(delivery.delivered.load())}}};
        counts.others << ServedCounts::Family{
            "kivora_mqtt_spool_bytes",
            "gauge",
            "The size of the spool of weights kept for the MQTT broker.",
            {{{}, double(delivery.spoolBytes.load())}}};
    });
}

ServedCounts HttpService::counts() const
{
    ServedCounts counts;
    counts.httpResponses = m_server->responseCounts();
    counts.weighings = m_weighings->total();
    // Each callback appends its families to counts.others, after the HTTP and weighing figures set
    // above.
    for (const auto &counters : m_counters)
        counters(counts);
    return counts;
}

} // namespace web
