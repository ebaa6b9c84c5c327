/*
 * Answers each request routed to a Resource. Reads come from snapshots of the session's live
 * state, the weighing log and the page files loaded at construction. Writes must pass
 * writeRefusal() before they become session commands. Set-value requests queue a command and then
 * block until the live state shows fresh replies or the wait gives up. The event stream is a
 * generator that the server calls repeatedly, each call waiting up to KeepAlive for a change.
 */
#include "web/Api.h"

#include "platform/ProgramLocation.h"
#include "session/LiveState.h"
#include "session/ScaleSession.h"
#include "web/Json.h"
#include "web/Metrics.h"
#include "web/WeighingLog.h"

#include <QFile>

namespace web {

namespace {

// Returns an empty array when the resource cannot be opened, so a missing page file is served as
// an empty body and construction still succeeds.
QByteArray resource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Response json(int status, const QByteArray &body)
{
    Response response;
    response.status = status;
    response.body = body;
    return response;
}

Response error(int status, const QString &reason)
{
    return json(status, errorJson(reason));
}

Response file(const QByteArray &type, const QByteArray &body)
{
    Response response;
    response.contentType = type;
    response.body = body;
    return response;
}

Response text(int status, const QByteArray &type, const QByteArray &body)
{
    Response response;
    response.status = status;
    response.contentType = type;
    response.body = body;
    return response;
}

// A command the session did not take, as the client is told.
Response refused(Admission admission)
{
    // Offline, and Accepted if a caller ever passed it, fall through to 503.
    switch (admission) {
    case Admission::Busy:
        return error(409, QStringLiteral("A tare is still under way."));
    case Admission::Calibrating:
        return error(409, QStringLiteral("A calibration has the controller to itself."));
    case Admission::Offline:
    case Admission::Accepted:
        break;
    }
    return error(503, QStringLiteral("No controller is connected."));
}

} // namespace

Api::Api(session::ScaleSession &session, const WeighingLog &weighings, const HttpSettings &settings,
         std::function<ServedCounts()> counts, const std::atomic<bool> &stopping)
    : m_live(session.liveState()), m_commands(session), m_weighings(weighings),
      m_settings(settings), m_scale(platform::ProgramLocation::current().baseName),
      m_counts(std::move(counts)), m_stopping(stopping),
      m_page(resource(QStringLiteral(":/web/index.html"))),
      m_script(resource(QStringLiteral(":/web/app.js"))),
      m_style(resource(QStringLiteral(":/web/app.css")))
{
}

Response Api::answer(const Request &request)
{
    // The checks run in this order: an unknown path gets 404; a known path with the wrong method
    // gets 405 and an Allow header; only after both does a write reach the write rules.
    const Route where = route(request.method, request.path);
    if (!where.resource)
        return error(
            404, QStringLiteral("There is nothing at %1.").arg(QString::fromUtf8(request.path)));
    if (!where.methodAllowed) {
        Response response =
            error(405, QStringLiteral("%1 takes %2.")
                           .arg(QString::fromUtf8(request.path), QString::fromLatin1(where.allow)));
        response.headers.append({"Allow", where.allow});
        return response;
    }
    if (where.write)
        return write(request, *where.resource);
    switch (*where.resource) {
    case Resource::Page:
        return file("text/html; charset=utf-8", m_page);
    case Resource::Script:
        return file("text/javascript; charset=utf-8", m_script);
    case Resource::Style:
        return file("text/css; charset=utf-8", m_style);
    case Resource::State:
        // The state carries whether this same client's write would pass the write rules, worked
        // out per request.
        return json(200, stateJson(m_live.snapshot(), m_scale, writesAllowed(asked(request))));
    case Resource::Events:
        return events(writesAllowed(asked(request)));
    case Resource::SetValues:
        return readSetValues();
    case Resource::Weighings: {
        const auto limit = weighingsLimit(request.argument("limit"));
        // A limit that weighingsLimit() rejects answers 400 without reading the log.
        if (!limit)
            return error(400, QStringLiteral("limit is a whole number from 1 to 1000."));
        return json(200, weighingsJson(m_weighings.latest(*limit)));
    }
    case Resource::Health: {
        const QString stale = staleReason(m_live.snapshot());
        if (stale.isEmpty())
            return text(200, "text/plain; charset=utf-8", "ok\n");
        // Not ready answers 503, with the stale reason as a one-line body.
        return text(503, "text/plain; charset=utf-8", stale.toUtf8() + '\n');
    }
    case Resource::Metrics:
        return text(200, "text/plain; version=0.0.4; charset=utf-8",
                    metricsText(m_live.snapshot(), m_scale, m_counts()));
    // Tare is taken only as a write; a read that reaches here gets 404 with an empty reason.
    case Resource::Tare:
        break;
    }
    return error(404, QString());
}

WriteRequest Api::asked(const Request &request) const
{
    WriteRequest asked;
    asked.readOnly = m_settings.readOnly;
    asked.loggedIn = request.loggedIn;
    asked.loopback = request.loopback;
    asked.contentType = request.header("Content-Type");
    asked.origin = request.header("Origin");
    asked.host = request.header("Host");
    asked.tls = m_settings.tls();
    return asked;
}

Response Api::write(const Request &request, Resource resource)
{
    const WriteRequest asked = this->asked(request);
    // writeRefusal() returns a status, or 0 to accept. For 403 the message is picked here:
    // read-only serving first, then an Origin header that is not this host's, and otherwise the
    // general message.
    if (const int refusal = writeRefusal(asked)) {
        if (refusal == 415)
            return error(415, QStringLiteral("A write takes a JSON body (application/json)."));
        if (m_settings.readOnly)
            return error(403, QStringLiteral("This scale is served read-only."));
        if (!asked.origin.isEmpty() && !sameOrigin(asked.origin, asked.host, asked.tls))
            return error(403, QStringLiteral("A write from a page of another origin is refused."));
        return error(403, QStringLiteral("Writes are taken from this PC only, or with a login."));
    }
    if (resource == Resource::SetValues)
        return writeSetValues(request.body);
    // POST /api/v1/tare takes an empty object.
    if (request.body.trimmed() != "{}" && !request.body.trimmed().isEmpty())
        return error(400, QStringLiteral("TARE takes an empty JSON object, {}."));
    const Admission admission = m_commands.tare();
    if (admission != Admission::Accepted)
        return refused(admission);
    // 202 means the tare is queued in the session, not yet done.
    return json(202, R"({"queued":true})");
}

QList<int> Api::setValueIndexes() const
{
    // Set values 1 to 6 are always included; 7 and 8 only from a controller that speaks status.
    QList<int> indexes{1, 2, 3, 4, 5, 6};
    if (m_live.snapshot().speaksStatus)
        indexes << 7 << 8;
    return indexes;
}

Response Api::readSetValues()
{
    const QList<int> indexes = setValueIndexes();
    // The read counter is taken before the command goes out, so a reply that arrives before the
    // wait begins still counts as new.
    const auto reads = m_live.snapshot().setValueReads;
    const Admission admission = m_commands.readSetValues();
    if (admission != Admission::Accepted)
        return refused(admission);
    // A false result from the wait answers 504.
    if (!m_live.waitForSetValues(reads, indexes, SetValueWait, m_stopping))
        return error(504, QStringLiteral("The controller did not answer for its set values."));
    return json(200, setValuesJson(m_live.snapshot(), indexes));
}

Response Api::writeSetValues(const QByteArray &body)
{
    QString reason;
    const auto values = setValuesFromJson(body, &reason);
    if (!values)
        return error(400, reason);
    const auto reads = m_live.snapshot().setValueReads;
    // Each is sent and asked back; a value the controller already holds is
    // not sent again, so all are read once more after them.
    for (auto it = values->begin(); it != values->end(); ++it) {
        // A refusal part-way returns at once; writes already accepted are not withdrawn.
        const Admission admission = m_commands.writeSetValue(it.key(), it.value());
        if (admission != Admission::Accepted)
            return refused(admission);
    }
    if (const Admission admission = m_commands.readSetValues(); admission != Admission::Accepted)
        return refused(admission);
    // Only the indexes in the request body are waited for and returned.
    if (!m_live.waitForSetValues(reads, values->keys(), SetValueWait, m_stopping))
        return error(504, QStringLiteral("The controller did not answer for its set values."));
    return json(200, setValuesJson(m_live.snapshot(), values->keys()));
}

Response Api::events(bool writable) const
{
    Response response;
    response.contentType = "text/event-stream; charset=utf-8";
    // The generator outlives this call, so it captures the live state by pointer and a copy of the
    // scale name rather than this. seen sits in a shared_ptr so the last change number survives
    // between calls and across copies of the function.
    const session::LiveState *live = &m_live;
    const QString scale = m_scale;
    const std::atomic<bool> *stopping = &m_stopping;
    // Each call: the next event, or a comment once no change came for a
    // while; the first is the state as it is.
    auto seen = std::make_shared<std::optional<std::uint64_t>>();
    response.stream = [live, scale, writable, stopping, seen]() -> std::optional<QByteArray> {
        // On the first call seen is empty, so the current state goes out at once without waiting.
        session::Reading reading = live->snapshot();
        if (*seen && reading.changes == **seen)
            reading = live->waitForChange(**seen, KeepAlive, *stopping);
        // When stopping, nullopt tells the server the stream is over.
        if (*stopping)
            return std::nullopt;
        // If nothing changed within KeepAlive, an event-stream comment line is sent; it keeps the
        // connection busy and carries no event.
        if (*seen && reading.changes == **seen)
            return QByteArray(": still here\n\n");
        *seen = reading.changes;
        // Only a state with a new change number is sent, and each event is one state line followed
        // by a blank line.
        return "event: state\ndata: " + stateJson(reading, scale, writable) + "\n\n";
    };
    return response;
}

} // namespace web
