/*
 * Runs a libmicrohttpd daemon, with one thread per connection, on a socket this class binds
 * itself, and turns each request into a Request for the handler. Callbacks::access checks header
 * size, login and body size as a request arrives and gathers the body in a per-request Exchange,
 * which completed() frees. notify() keeps a map of open connections, each with a deadline for its
 * next request to arrive whole, and a one-second Qt timer shuts down sockets that pass it. m_mutex
 * guards that map and the per-status response counts, which MHD's threads and the timer share.
 */
#include "web/HttpServer.h"

#include "web/Users.h"

#include <QFile>
#include <QHostAddress>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace web {

using Clock = std::chrono::steady_clock;

// One open connection as the deadline timer sees it; entries are held by shared_ptr in
// m_connections, keyed by MHD's connection.
struct HttpServer::Connection {
    // The socket descriptor, or -1 when MHD gave none; closeLateRequests() skips such entries.
    int fd = -1;
    // A request has until then to arrive whole; none while one is answered.
    std::optional<Clock::time_point> deadline;
};

namespace {

// One request on a connection, from its headers to its response.
struct Exchange {
    // The body gathered across access() calls; it never grows past MaxBodyBytes.
    QByteArray body;
    // Set once the body would pass the limit. The rest of the body is read and dropped, and 413 is
    // sent once the request is whole.
    bool bodyTooLarge = false;
    bool loggedIn = false;
};

// What an endless response is read from.
struct Stream {
    // Called for each chunk; nullopt ends the response.
    std::function<std::optional<QByteArray>()> next;
    // The bytes of the last chunk that did not fit MHD's buffer.
    QByteArray pending;
};

QByteArray headerOf(MHD_Connection *connection, const char *name)
{
    // A missing header reads as an empty array.
    return QByteArray(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name));
}

qsizetype headerBytes(MHD_Connection *connection)
{
    // Each header counts as name plus value plus four bytes for separator and line end: "Host: a"
    // counts 4 + 1 + 4 = 9.
    qsizetype bytes = 0;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void *total, MHD_ValueKind, const char *key, const char *value) -> MHD_Result {
            *static_cast<qsizetype *>(total) +=
                qsizetype(std::strlen(key) + (value ? std::strlen(value) : 0) + 4);
            return MHD_YES;
        },
        &bytes);
    return bytes;
}

bool fromLoopback(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    // A connection with no address counts as not local.
    return info && info->client_addr && QHostAddress(info->client_addr).isLoopback();
}

ssize_t readStream(void *context, uint64_t, char *buffer, size_t max)
{
    auto *stream = static_cast<Stream *>(context);
    // Loops until a chunk has bytes or the generator ends, so an empty chunk is never handed back
    // as a read of 0 bytes.
    while (stream->pending.isEmpty()) {
        const std::optional<QByteArray> next = stream->next();
        if (!next)
            return MHD_CONTENT_READER_END_OF_STREAM;
        stream->pending = *next;
    }
    // At most max bytes go out per call and the rest waits in pending: a 6000-byte event with max
    // 4096 goes out as 4096 bytes, then 1904.
    const size_t size = std::min(max, size_t(stream->pending.size()));
    std::memcpy(buffer, stream->pending.constData(), size);
    stream->pending.remove(0, qsizetype(size));
    return ssize_t(size);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // Returns an empty array when the file cannot be read; start() then fails on the PEM check.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// MHD's callbacks, with the server as their closure.
struct Callbacks {
    static MHD_Result queue(HttpServer &server, MHD_Connection *connection, Response response,
                            bool askForLogin = false)
    {
        MHD_Response *reply = nullptr;
        if (response.stream) {
            // A stream becomes a response of unknown length, read in blocks of up to 4096 bytes.
            // MHD holds the Stream and deletes it through the free callback along with the
            // response.
            reply = MHD_create_response_from_callback(
                MHD_SIZE_UNKNOWN, 4096, readStream, new Stream{std::move(response.stream), {}},
                [](void *stream) { delete static_cast<Stream *>(stream); });
        } else {
            // With MHD_RESPMEM_MUST_COPY, MHD keeps its own copy, so the body may go away with
            // response.
            reply = MHD_create_response_from_buffer(size_t(response.body.size()),
                                                    response.body.data(), MHD_RESPMEM_MUST_COPY);
        }
        if (!reply)
            return MHD_NO;
        MHD_add_response_header(reply, MHD_HTTP_HEADER_CONTENT_TYPE,
                                response.contentType.constData());
        // Every reply forbids caching and content sniffing; HTML also gets a policy that limits
        // the page to its own origin and forbids framing.
        MHD_add_response_header(reply, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        MHD_add_response_header(reply, "X-Content-Type-Options", "nosniff");
        if (response.contentType.startsWith("text/html"))
            MHD_add_response_header(reply, "Content-Security-Policy",
                                    "default-src 'self'; frame-ancestors 'none'; "
                                    "base-uri 'none'; form-action 'self'");
        for (const auto &[name, value] : response.headers)
            MHD_add_response_header(reply, name.constData(), value.constData());
        const MHD_Result queued =
            askForLogin ? MHD_queue_basic_auth_fail_response(connection, "Kivora", reply)
                        : MHD_queue_response(connection, unsigned(response.status), reply);
        // Releases this reference once queued; MHD keeps the response it took.
        MHD_destroy_response(reply);
        // Only replies MHD accepted are counted, under their status.
        if (queued == MHD_YES)
            server.count(response.status);
        return queued;
    }

    static Response plain(int status, const QByteArray &text)
    {
        Response response;
        response.status = status;
        response.contentType = "text/plain; charset=utf-8";
        response.body = text + '\n';
        return response;
    }

    static MHD_Result access(void *closure, MHD_Connection *connection, const char *url,
                             const char *method, const char *, const char *uploadData,
                             size_t *uploadSize, void **context)
    {
        HttpServer &server = *static_cast<HttpServer *>(closure);
        auto *exchange = static_cast<Exchange *>(*context);
        // The first call for a request brings headers only and a null context; later calls bring
        // the body in pieces, and the last call brings none.
        if (!exchange) {
            // The headers are in: the checks that need no body.
            exchange = new Exchange;
            *context = exchange;
            // The header size is checked first, so an oversized request is refused before any
            // password check.
            if (headerBytes(connection) > HttpServer::MaxHeaderBytes)
                return queue(server, connection,
                             plain(431, "The request's headers are larger than 8 KB."));
            if (server.m_users) {
                char *password = nullptr;
                char *name = MHD_basic_auth_get_username_password(connection, &password);
                // Login is needed only when a users file was given, and then for every request,
                // the page included.
                exchange->loggedIn = name && password && server.m_users->check(name, password);
                MHD_free(name);
                MHD_free(password);
                if (!exchange->loggedIn)
                    return queue(server, connection, plain(401, "Log in to use this scale."), true);
            }
            const QByteArray length = headerOf(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
            // A declared length over the limit is refused before any body is read; a body without
            // Content-Length is caught below as it arrives.
            if (!length.isEmpty() && length.toLongLong() > HttpServer::MaxBodyBytes)
                return queue(server, connection, plain(413, "The body is larger than 4 KB."));
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            // A chunk that would pass MaxBodyBytes is dropped whole and flags the request. Setting
            // *uploadSize to 0 tells MHD every byte was taken.
            if (exchange->body.size() + qsizetype(*uploadSize) > HttpServer::MaxBodyBytes)
                exchange->bodyTooLarge = true;
            else
                exchange->body.append(uploadData, qsizetype(*uploadSize));
            *uploadSize = 0;
            return MHD_YES;
        }
        // The request has arrived whole: its deadline no longer holds.
        {
            const std::lock_guard lock(server.m_mutex);
            // The deadline is cleared so closeLateRequests() does not cut a slow answer, such as
            // an event stream.
            if (const auto found = server.m_connections.find(connection);
                found != server.m_connections.end())
                found->second->deadline.reset();
        }
        if (exchange->bodyTooLarge)
            return queue(server, connection, plain(413, "The body is larger than 4 KB."));
        Request request;
        request.method = method;
        QByteArray path(url);
        request.path = path;
        request.body = exchange->body;
        request.loopback = fromLoopback(connection);
        request.loggedIn = exchange->loggedIn;
        request.header = [connection](const char *name) { return headerOf(connection, name); };
        request.argument = [connection](const char *name) {
            return QByteArray(MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name));
        };
        // The handler runs here, on the connection's own MHD thread.
        return queue(server, connection, server.m_handler(request));
    }

    static void completed(void *closure, MHD_Connection *connection, void **context,
                          MHD_RequestTerminationCode)
    {
        // Frees the Exchange whatever the termination code. The cleared context lets the next
        // request on the connection start a fresh one.
        delete static_cast<Exchange *>(*context);
        *context = nullptr;
        // The connection may carry another request: it has the idle time and
        // then the time of a request to send it whole.
        HttpServer &server = *static_cast<HttpServer *>(closure);
        const std::lock_guard lock(server.m_mutex);
        if (const auto found = server.m_connections.find(connection);
            found != server.m_connections.end())
            found->second->deadline = Clock::now() + std::chrono::seconds(HttpServer::IdleSeconds) +
                                      HttpServer::RequestDeadline;
    }

    static void notify(void *closure, MHD_Connection *connection, void **,
                       MHD_ConnectionNotificationCode code)
    {
        HttpServer &server = *static_cast<HttpServer *>(closure);
        const std::lock_guard lock(server.m_mutex);
        // A closed connection leaves the map; any other notification registers the connection as
        // new.
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            server.m_connections.erase(connection);
            return;
        }
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        auto entry = std::make_shared<HttpServer::Connection>();
        entry->fd = info ? info->connect_fd : -1;
        // A new connection has RequestDeadline to send its first request whole.
        entry->deadline = Clock::now() + HttpServer::RequestDeadline;
        server.m_connections[connection] = entry;
    }
};

HttpServer::HttpServer(const HttpSettings &settings, Handler handler, QObject *parent)
    : QObject(parent), m_settings(settings), m_handler(std::move(handler))
{
    // Late requests are checked once a second on the server object's thread, so a deadline can run
    // up to a second over.
    m_deadlineTimer.setInterval(1000);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &HttpServer::closeLateRequests);
}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::listen(int *socketFd, QString *error) const
{
    // The address's protocol picks the socket family; start() sets the matching MHD_USE_IPv6 flag.
    const bool v6 = m_settings.address.protocol() == QAbstractSocket::IPv6Protocol;
    // SOCK_CLOEXEC keeps the socket from being inherited by programs started later.
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage where{};
    socklen_t size = 0;
    if (v6) {
        auto *address = reinterpret_cast<sockaddr_in6 *>(&where);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(m_settings.port);
        const Q_IPV6ADDR bytes = m_settings.address.toIPv6Address();
        std::memcpy(&address->sin6_addr, bytes.c, sizeof bytes.c);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        size = sizeof *address;
    } else {
        auto *address = reinterpret_cast<sockaddr_in *>(&where);
        address->sin_family = AF_INET;
        address->sin_port = htons(m_settings.port);
        address->sin_addr.s_addr = htonl(m_settings.address.toIPv4Address());
        size = sizeof *address;
    }
    // On failure the socket is closed and errno's text is returned.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&where), size) != 0 || ::listen(fd, 64) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    *socketFd = fd;
    return true;
}

bool HttpServer::start(QString *error)
{
    const QString endpoint = m_settings.endpoint();
    // The checks run in this order: users file, TLS files, socket, then daemon; the first failure
    // returns its message and nothing is served.
    if (!m_settings.usersFile.isEmpty()) {
        QFile file(m_settings.usersFile);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("--http-users: %1 cannot be read: %2")
                         .arg(m_settings.usersFile, file.errorString());
            return false;
        }
        const UserFile users = parseUserFile(file.readAll());
        // A users file with a bad line, or with no users, fails the start instead of serving
        // without a login.
        if (users.badLine > 0 || users.hashes.isEmpty()) {
            *error =
                users.badLine > 0
                    ? QStringLiteral("--http-users: line %1 of %2 is not a user and a bcrypt "
                                     "hash (make them with htpasswd -B).")
                          .arg(users.badLine)
                          .arg(m_settings.usersFile)
                    : QStringLiteral("--http-users: %1 has no users.").arg(m_settings.usersFile);
            return false;
        }
        m_users = std::make_unique<Users>(users.hashes);
    }
    if (m_settings.tls()) {
        if (!MHD_is_feature_supported(MHD_FEATURE_TLS)) {
            *error = QStringLiteral("--http-cert: this libmicrohttpd has no TLS.");
            return false;
        }
        m_cert = readFile(m_settings.certFile);
        m_key = readFile(m_settings.keyFile);
        // Only the PEM markers are checked here; whether the pair is usable shows only when the
        // daemon starts.
        if (!m_cert.contains("-----BEGIN CERTIFICATE-----") ||
            !m_key.contains("PRIVATE KEY-----")) {
            *error = QStringLiteral("--http-cert and --http-key need a PEM certificate and its "
                                    "PEM private key.");
            return false;
        }
    }
    int listening = -1;
    QString why;
    if (!listen(&listening, &why)) {
        *error = QStringLiteral("HTTP cannot listen on %1: %2").arg(endpoint, why);
        return false;
    }
    // One thread per connection, so a handler that blocks, or an event stream, holds only its own
    // connection.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    if (m_settings.tls())
        flags |= MHD_USE_TLS;
    if (m_settings.address.protocol() == QAbstractSocket::IPv6Protocol)
        flags |= MHD_USE_IPv6;
    // m_cert and m_key are members, so the pointers in this array stay valid for the server's
    // life; QByteArray data is NUL-terminated, as MHD's in-memory PEM options take.
    MHD_OptionItem tlsOptions[] = {
        {MHD_OPTION_HTTPS_MEM_CERT, 0, m_cert.data()},
        {MHD_OPTION_HTTPS_MEM_KEY, 0, m_key.data()},
        {MHD_OPTION_END, 0, nullptr},
    };
    // Without TLS the option array starts at its END item, so no TLS option is passed.
    m_daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Callbacks::access, this, MHD_OPTION_LISTEN_SOCKET, listening,
        MHD_OPTION_CONNECTION_LIMIT, MaxConnections, MHD_OPTION_CONNECTION_TIMEOUT, IdleSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(32 * 1024), MHD_OPTION_THREAD_STACK_SIZE,
        size_t(512 * 1024), MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::notify, this, MHD_OPTION_ARRAY,
        m_settings.tls() ? tlsOptions : tlsOptions + 2, MHD_OPTION_END);
    // MHD did not take the socket, so it is closed here.
    if (!m_daemon) {
        ::close(listening);
        *error = m_settings.tls() ? QStringLiteral("HTTP cannot serve on %1: the certificate or "
                                                   "its key was not taken.")
                                        .arg(endpoint)
                                  : QStringLiteral("HTTP cannot serve on %1.").arg(endpoint);
        return false;
    }
    m_deadlineTimer.start();
    return true;
}

void HttpServer::stop()
{
    m_deadlineTimer.stop();
    // A second stop(), or one after a failed start(), does nothing beyond stopping the timer.
    if (!m_daemon)
        return;
    // The flag and the wake come before MHD_stop_daemon, which waits for the connection threads,
    // so threads blocked in a handler are woken to see the flag first.
    m_stopping = true;
    if (m_wakeWaiters)
        m_wakeWaiters();
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
}

QMap<int, std::uint64_t> HttpServer::responseCounts() const
{
    const std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller reads it without holding the lock.
    return m_responses;
}

void HttpServer::count(int status)
{
    const std::lock_guard lock(m_mutex);
    ++m_responses[status];
}

void HttpServer::closeLateRequests()
{
    // Under the lock the close notification also takes: a socket closed
    // and its number reused by now is no longer in the list.
    const std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    for (auto &[connection, entry] : m_connections) {
        if (entry->fd >= 0 && entry->deadline && *entry->deadline < now) {
            ::shutdown(entry->fd, SHUT_RDWR);
            // Cleared so the same socket is not shut down again on the next tick.
            entry->deadline.reset();
        }
    }
}

} // namespace web
