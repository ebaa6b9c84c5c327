#pragma once

#include "web/HttpSettings.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

struct MHD_Daemon;
struct MHD_Connection;

namespace web {

class Users;

// A request as the handler sees it: complete, its login checked.
struct Request {
    QByteArray method;
    QByteArray path; // without the query
    // A query argument ("limit" of "?limit=5"), decoded; empty when not given.
    std::function<QByteArray(const char *name)> argument;
    QByteArray body;
    bool loopback = false; // the client's address is a loopback one
    bool loggedIn = false; // a users file is in force and the client passed it
    std::function<QByteArray(const char *name)> header;
};

struct Response {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // An endless body (the event stream): called again and again on the
    // connection's own thread, it may wait; returns the next bytes, or
    // nothing to end the response.
    std::function<std::optional<QByteArray>()> stream;
};

// An HTTP(S) server on threads of its own, one a connection, so neither a
// slow client nor a bcrypt check nor a waiting request holds up another, nor
// the session's polling. It keeps the limits; what a request means is the
// handler's (called on the connection's thread).
class HttpServer : public QObject {
    Q_OBJECT
public:
    static constexpr unsigned MaxConnections = 64;
    static constexpr qsizetype MaxHeaderBytes = 8 * 1024;
    static constexpr qsizetype MaxBodyBytes = 4 * 1024;
    static constexpr std::chrono::seconds RequestDeadline{10};
    static constexpr unsigned IdleSeconds = 30;

    using Handler = std::function<Response(const Request &)>;

    HttpServer(const HttpSettings &settings, Handler handler, QObject *parent = nullptr);
    ~HttpServer() override;

    // Reads the users file and the certificate and listens; false with the
    // reason when one of them cannot be used or the port cannot be had.
    bool start(QString *error);
    void stop();
    // The responses sent so far, by status.
    QMap<int, std::uint64_t> responseCounts() const;
    // Set while the server stops: a response that waits (the event stream)
    // ends; wakeWaiters is called then, to wake the waits at once.
    const std::atomic<bool> &stopping() const { return m_stopping; }
    void setWakeWaiters(std::function<void()> wake) { m_wakeWaiters = std::move(wake); }

private:
    struct Connection;
    friend struct Callbacks;
    bool listen(int *socket, QString *error) const;
    void count(int status);
    void closeLateRequests();

    HttpSettings m_settings;
    Handler m_handler;
    std::unique_ptr<Users> m_users;
    QByteArray m_cert;
    QByteArray m_key;
    MHD_Daemon *m_daemon = nullptr;
    std::atomic<bool> m_stopping{false};
    std::function<void()> m_wakeWaiters;
    QTimer m_deadlineTimer;
    mutable std::mutex m_mutex; // guards the two below
    // Each open connection: its socket and when its request began, until
    // the request has arrived whole.
    std::unordered_map<MHD_Connection *, std::shared_ptr<Connection>> m_connections;
    QMap<int, std::uint64_t> m_responses;
};

} // namespace web
