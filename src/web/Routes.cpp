/*
 * Decides routing and write permission from a request's parts alone. route looks the exact path up
 * in a fixed table and reports the resource, the Allow list, whether the method is in it and
 * whether the request writes. writeRefusal then checks, in this order, the client's right to
 * write, a sameOrigin comparison with default ports filled in, and the JSON content type.
 * weighingsLimit checks the query's limit.
 */
#include "web/Routes.h"

#include <QRegularExpression>

namespace web {

namespace {

struct Path {
    const char *path;
    Resource resource;
    const char *allow; // the first is what the resource is for
    bool write;        // for the methods other than GET and HEAD
};

// Paths match exactly, so "/api/v1/state/" is not found.
constexpr Path Paths[] = {
    {"/", Resource::Page, "GET, HEAD", false},
    {"/index.html", Resource::Page, "GET, HEAD", false},
    {"/app.js", Resource::Script, "GET, HEAD", false},
    {"/app.css", Resource::Style, "GET, HEAD", false},
    {"/api/v1/state", Resource::State, "GET, HEAD", false},
    {"/api/v1/events", Resource::Events, "GET", false},
    {"/api/v1/tare", Resource::Tare, "POST", true},
    {"/api/v1/setvalues", Resource::SetValues, "GET, PUT", true},
    {"/api/v1/weighings", Resource::Weighings, "GET, HEAD", false},
    {"/healthz", Resource::Health, "GET, HEAD", false},
    {"/metrics", Resource::Metrics, "GET, HEAD", false},
};

// The port a URL's authority means: the one it names or its scheme's.
QByteArray withPort(const QByteArray &authority, bool tls)
{
    // "[::1]:8080", "host:8080", "[::1]", "host"
    const qsizetype close = authority.lastIndexOf(']');
    // A colon after the last ']' starts a port, because an IPv6 literal's own colons sit inside
    // the brackets. "[::1]" therefore gets the default port: "host" with TLS becomes "host:443".
    const qsizetype colon = authority.lastIndexOf(':');
    if (colon > close)
        return authority.toLower();
    return authority.toLower() + (tls ? ":443" : ":80");
}

} // namespace

Route route(const QByteArray &method, const QByteArray &path)
{
    for (const Path &known : Paths) {
        if (path != known.path)
            continue;
        Route route;
        route.resource = known.resource;
        route.allow = known.allow;
        // Allow is split on commas and each name trimmed, so "GET, HEAD" matches "HEAD".
        const QList<QByteArray> methods = route.allow.split(',');
        for (const QByteArray &allowed : methods)
            route.methodAllowed = route.methodAllowed || allowed.trimmed() == method;
        // Only an allowed method other than GET or HEAD on a writing path is a write. A GET of
        // /api/v1/setvalues reads; a PUT writes.
        route.write = known.write && route.methodAllowed && method != "GET" && method != "HEAD";
        return route;
    }
    return {};
}

bool writesAllowed(const WriteRequest &request)
{
    return !request.readOnly && (request.loggedIn || request.loopback);
}

int writeRefusal(const WriteRequest &request)
{
    if (!writesAllowed(request))
        return 403;
    // A request without Origin, such as one not sent from a page, passes this check. One that has
    // it must match the host.
    if (!request.origin.isEmpty() && !sameOrigin(request.origin, request.host, request.tls))
        return 403;
    // "application/json", with parameters ("; charset=utf-8") or not.
    const QByteArray type = request.contentType.split(';').first().trimmed().toLower();
    if (type != "application/json")
        return 415;
    return 0;
}

bool sameOrigin(const QByteArray &origin, const QByteArray &host, bool tls)
{
    const QByteArray scheme = tls ? "https://" : "http://";
    if (host.isEmpty() || !origin.toLower().startsWith(scheme))
        return false;
    const QByteArray authority = origin.mid(scheme.size());
    if (authority.isEmpty() || authority.contains('/') || authority.contains('@'))
        return false;
    return withPort(authority, tls) == withPort(host.trimmed(), tls);
}

std::optional<int> weighingsLimit(const QByteArray &limit)
{
    if (limit.isEmpty())
        return 100;
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    // At most nine digits keeps toInt within an int. "0", "-1" and "5x" are refused, and "5000" is
    // capped to 1000.
    if (!digits.match(QString::fromLatin1(limit)).hasMatch() || limit.toInt() < 1)
        return std::nullopt;
    return std::min(limit.toInt(), 1000);
}

} // namespace web
