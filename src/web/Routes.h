#pragma once

#include <QByteArray>
#include <optional>

// Which of the HTTP face's resources a request names and whether it may be
// asked so. Pure: the server decides with it, the tests with a table.
namespace web {

enum class Resource {
    Page,
    Script,
    Style,
    State,
    Events,
    Tare,
    SetValues,
    Weighings,
    Health,
    Metrics,
};

struct Route {
    std::optional<Resource> resource; // empty: no such path (404)
    bool methodAllowed = false;       // otherwise 405, with `allow`
    QByteArray allow;                 // the methods the path takes, for Allow
    bool write = false;               // the request changes something on the scale
};

// The path without its query ("/api/v1/weighings", not "...?limit=5").
Route route(const QByteArray &method, const QByteArray &path);

// Where the request came from and what it carries, as far as a write cares.
struct WriteRequest {
    bool readOnly = false;  // --http-read-only
    bool loggedIn = false;  // a users file is in force and the user passed it
    bool loopback = false;  // the client's address is a loopback one
    QByteArray contentType; // as sent
    QByteArray origin;      // the Origin header, empty when not sent
    QByteArray host;        // the Host header
    bool tls = false;
};

// The HTTP status a write is refused with (403, 415), or 0 to go ahead:
// nothing under --http-read-only; without a users file only from loopback;
// only JSON; and never from a page of another origin.
int writeRefusal(const WriteRequest &request);
// Whether this client may write at all, whatever it sends: not under
// --http-read-only, and without a users file only from loopback.
bool writesAllowed(const WriteRequest &request);

// Whether an Origin header ("https://scale.example:8443") names the host and
// port of the Host header ("scale.example:8443"), default ports included.
bool sameOrigin(const QByteArray &origin, const QByteArray &host, bool tls);

// The "limit" of /api/v1/weighings: 100 when not given (empty), at most
// 1000; empty when it is not a whole number 1 or more.
std::optional<int> weighingsLimit(const QByteArray &limit);

} // namespace web
