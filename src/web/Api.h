#pragma once

#include "web/HttpServer.h"
#include "web/Routes.h"
#include "web/SessionCommands.h"

#include <QString>
#include <atomic>
#include <functional>

namespace session {
class LiveState;
class ScaleSession;
} // namespace session

namespace web {

class WeighingLog;
struct ServedCounts;

// What each path answers: the page's files, the JSON API, the event stream,
// /healthz and /metrics, from the session's live state; writes go into the
// session's queue. Called on the server's threads.
class Api {
public:
    // How long a request waits for the controller's set values.
    static constexpr std::chrono::seconds SetValueWait{5};
    // The event stream says something at least this often.
    static constexpr std::chrono::seconds KeepAlive{15};

    Api(session::ScaleSession &session, const WeighingLog &weighings, const HttpSettings &settings,
        std::function<ServedCounts()> counts, const std::atomic<bool> &stopping);

    Response answer(const Request &request);

private:
    // What a write cares about of this request.
    WriteRequest asked(const Request &request) const;
    Response write(const Request &request, Resource resource);
    Response events(bool writable) const;
    Response readSetValues();
    Response writeSetValues(const QByteArray &body);
    QList<int> setValueIndexes() const;

    const session::LiveState &m_live;
    SessionCommands m_commands;
    const WeighingLog &m_weighings;
    HttpSettings m_settings;
    QString m_scale;
    std::function<ServedCounts()> m_counts;
    const std::atomic<bool> &m_stopping;
    QByteArray m_page;
    QByteArray m_script;
    QByteArray m_style;
};

} // namespace web
