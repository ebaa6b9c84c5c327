#include "publish/BrokerLink.h"

#include "publish/SocketWait.h"

#include <QFile>

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace publish {

using Clock = std::chrono::steady_clock;

// From this many messages in flight on, acknowledgements are read and passed
// on as they come.
constexpr std::size_t BusyInFlight = 4;

struct BrokerLink::Shared {
    BrokerSettings settings;
    QByteArray willTopic;
    QByteArray willPayload;
    QByteArray clientId;
    Handlers handlers;

    std::mutex mutex;
    std::condition_variable ended;
    std::deque<std::pair<quint64, Message>> outbox;
    std::vector<quint64> delivered; // acknowledged tags, not yet taken
    bool deliveredAnnounced = false;
    bool finishing = false;
    bool hurried = false;
    bool done = false;
    bool silenced = false;
    Clock::time_point deadline;
    SocketWait wait;

    // The link's thread alone.
    quint64 connection = 0; // the one accepted, 0 while none
    quint64 connections = 0;
    std::map<int, quint64> inFlight; // message id to tag
    QString refusal;                 // the broker's answer to CONNECT
    QString lastError;               // libmosquitto's last complaint

    void wakeUp() { wait.wakeUp(); }

    template <typename F> void report(F &&call)
    {
        std::lock_guard lock(mutex);
        if (!silenced)
            call();
    }

    void run();
    int serve(mosquitto *client);
    int handOver(mosquitto *client);
    QString describe(int rc) const;
    bool waitFor(int seconds);
};

namespace {

void onConnect(mosquitto *, void *data, int rc)
{
    auto *shared = static_cast<BrokerLink::Shared *>(data);
    if (rc != 0) {
        shared->refusal = QString::fromUtf8(mosquitto_connack_string(rc));
        return;
    }
    shared->connection = ++shared->connections;
    shared->report([&] { shared->handlers.connected(shared->connection); });
}

void onPublish(mosquitto *, void *data, int mid)
{
    auto *shared = static_cast<BrokerLink::Shared *>(data);
    const auto found = shared->inFlight.find(mid);
    if (found == shared->inFlight.end())
        return;
    const quint64 tag = found->second;
    shared->inFlight.erase(found);
    if (tag != 0) {
        std::lock_guard lock(shared->mutex);
        shared->delivered.push_back(tag);
    }
}

void onLog(mosquitto *, void *data, int level, const char *text)
{
    if (level == MOSQ_LOG_ERR)
        static_cast<BrokerLink::Shared *>(data)->lastError = QString::fromUtf8(text);
}

} // namespace

// The library first: on Windows it starts the sockets the wait is made of.
std::shared_ptr<BrokerLink::Shared> BrokerLink::makeShared()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { mosquitto_lib_init(); });
    return std::make_shared<Shared>();
}

BrokerLink::BrokerLink(const BrokerSettings &settings, const QByteArray &clientId,
                       const QByteArray &willTopic, const QByteArray &willPayload,
                       Handlers handlers)
    : m_shared(makeShared())
{
    m_shared->settings = settings;
    m_shared->clientId = clientId;
    m_shared->willTopic = willTopic;
    m_shared->willPayload = willPayload;
    m_shared->handlers = std::move(handlers);
}

BrokerLink::~BrokerLink()
{
    finish(0);
}

void BrokerLink::start()
{
    std::thread([shared = m_shared] { shared->run(); }).detach();
}

void BrokerLink::publish(quint64 connection, Message message)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->outbox.emplace_back(connection, std::move(message));
    }
    m_shared->wakeUp();
}

void BrokerLink::hurry()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->hurried = true;
    }
    m_shared->wakeUp();
}

std::vector<quint64> BrokerLink::takeDelivered()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->deliveredAnnounced = false;
    return std::exchange(m_shared->delivered, {});
}

void BrokerLink::finish(int waitMs)
{
    std::unique_lock lock(m_shared->mutex);
    if (!m_shared->finishing) {
        m_shared->finishing = true;
        m_shared->deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        m_shared->wakeUp();
    }
    // A thread stuck in a host lookup is left to end with the process; it
    // holds the shared state and reports nothing more.
    m_shared->ended.wait_until(lock, m_shared->deadline + std::chrono::milliseconds(200),
                               [this] { return m_shared->done; });
    m_shared->silenced = true;
}

void BrokerLink::Shared::run()
{
    int delay = 1;
    while (true) {
        {
            std::lock_guard lock(mutex);
            if (finishing)
                break;
        }
        mosquitto *client = mosquitto_new(clientId.constData(), true, this);
        int rc = client ? MOSQ_ERR_SUCCESS : MOSQ_ERR_NOMEM;
        if (client) {
            mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
            mosquitto_connect_callback_set(client, onConnect);
            mosquitto_publish_callback_set(client, onPublish);
            mosquitto_log_callback_set(client, onLog);
            if (!settings.user.isEmpty()) {
                rc = mosquitto_username_pw_set(client, settings.user.toUtf8().constData(),
                                               settings.password.toUtf8().constData());
            }
            if (rc == MOSQ_ERR_SUCCESS)
                rc = mosquitto_will_set(client, willTopic.constData(), int(willPayload.size()),
                                        willPayload.constData(), 1, true);
            if (rc == MOSQ_ERR_SUCCESS && settings.tls) {
                // The certificate is always checked, host name included.
                if (settings.caFile.isEmpty())
                    rc = mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
                else
                    rc = mosquitto_tls_set(client, QFile::encodeName(settings.caFile).constData(),
                                           nullptr, nullptr, nullptr, nullptr);
            }
        }
        refusal.clear();
        lastError.clear();
        connection = 0;
        inFlight.clear();
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_connect_async(client, settings.host.toUtf8().constData(), settings.port,
                                         15);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = serve(client);
        const bool wasConnected = connection != 0;
        const QString reason = describe(rc);
        if (client)
            mosquitto_destroy(client);
        connection = 0;
        {
            std::lock_guard lock(mutex);
            outbox.clear();
            if (finishing)
                break;
        }
        report([&] { handlers.failed(reason); });
        if (wasConnected)
            delay = 1;
        if (!waitFor(delay))
            break;
        delay = std::min(delay * 2, 5);
    }
    std::lock_guard lock(mutex);
    done = true;
    ended.notify_all();
}

// Until the connection ends, or finishing is done: MOSQ_ERR_SUCCESS then.
int BrokerLink::Shared::serve(mosquitto *client)
{
    bool saidGoodbye = false;
    bool hurrySeen = false;
    while (true) {
        const int socket = mosquitto_socket(client);
        if (socket < 0)
            return saidGoodbye ? MOSQ_ERR_SUCCESS : MOSQ_ERR_NO_CONN;
        // The acknowledgements of a few messages in flight are read when the
        // next message wakes this thread: read as they come, each would wake
        // this thread and the program once more for every weight, which was
        // most of what publishing cost at a weight every half second. They
        // are read at once while connecting, when hurried or finishing, with
        // nothing in flight (only the broker's own news can come), and while
        // many are in flight (a backlog is going out at their pace).
        const std::size_t inFlightBefore = inFlight.size();
        const bool readAtOnce =
            connection == 0 || hurrySeen || inFlightBefore == 0 || inFlightBefore >= BusyInFlight;
        // Woken by the socket or by a message to send; otherwise only the
        // keep-alive needs a turn.
        const SocketWait::Ready ready =
            wait.wait(socket, readAtOnce, mosquitto_want_write(client), 5000);
        int rc = MOSQ_ERR_SUCCESS;
        if (ready.read || (!readAtOnce && SocketWait::readable(socket)))
            rc = mosquitto_loop_read(client, 1);
        if (rc == MOSQ_ERR_SUCCESS && !saidGoodbye)
            rc = handOver(client);
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(client))
            rc = mosquitto_loop_write(client, 1);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop_misc(client);
        if (rc != MOSQ_ERR_SUCCESS)
            return saidGoodbye ? MOSQ_ERR_SUCCESS : rc;
        if (!refusal.isEmpty())
            return MOSQ_ERR_CONN_REFUSED;
        std::lock_guard lock(mutex);
        hurrySeen = hurried || finishing;
        if (!delivered.empty() && !deliveredAnnounced && !silenced &&
            (hurrySeen || inFlightBefore >= BusyInFlight)) {
            deliveredAnnounced = true;
            handlers.deliveredWaiting();
        }
        if (finishing && !saidGoodbye) {
            const bool handedOver = connection == 0 || (outbox.empty() && inFlight.empty());
            if (handedOver || Clock::now() >= deadline) {
                if (connection == 0)
                    return MOSQ_ERR_SUCCESS;
                mosquitto_disconnect(client);
                saidGoodbye = true;
            }
        }
    }
}

int BrokerLink::Shared::handOver(mosquitto *client)
{
    std::unique_lock lock(mutex);
    while (!outbox.empty()) {
        auto [forConnection, message] = std::move(outbox.front());
        outbox.pop_front();
        if (forConnection != connection || connection == 0)
            continue;
        lock.unlock();
        int id = 0;
        const int rc =
            mosquitto_publish(client, &id, message.topic.constData(), int(message.payload.size()),
                              message.payload.constData(), 1, message.retain);
        if (rc != MOSQ_ERR_SUCCESS)
            return rc;
        inFlight[id] = message.tag;
        lock.lock();
    }
    return MOSQ_ERR_SUCCESS;
}

QString BrokerLink::Shared::describe(int rc) const
{
    if (!refusal.isEmpty())
        return QStringLiteral("the broker refused the connection: ") + refusal;
    QString text = QString::fromUtf8(mosquitto_strerror(rc));
    if (rc == MOSQ_ERR_ERRNO)
        text = QString::fromLocal8Bit(strerror(errno));
    if (!lastError.isEmpty())
        text += QStringLiteral(" (") + lastError + QLatin1Char(')');
    return text;
}

// False when finishing.
bool BrokerLink::Shared::waitFor(int seconds)
{
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (true) {
        {
            std::lock_guard lock(mutex);
            if (finishing)
                return false;
            // What was handed over while no connection stood is sent again
            // on the next.
            outbox.clear();
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return true;
        wait.wait(-1, false, false, int(left));
    }
}

} // namespace publish
