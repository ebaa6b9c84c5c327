/*
 * Wraps a libmosquitto client whose network loop runs on its own thread. The static callbacks run
 * on that thread and reach the watcher through the pointer given to mosquitto_new. m_mutex guards
 * m_subscribed and m_messages between that thread and the test's thread. connectTo starts the
 * loop, and the subscription made in onConnect eventually sets the flag it waits for.
 */
#include "MqttWatcher.h"

#include <QDeadlineTimer>
#include <QTest>

#include <mosquitto.h>

MqttWatcher::MqttWatcher(const QString &clientId, bool persistent)
{
    mosquitto_lib_init();
    // clean_session is the opposite of persistent, so a persistent watcher asks the broker to keep
    // its subscription and queued messages under this client id.
    m_client = mosquitto_new(clientId.toUtf8().constData(), !persistent, this);
    mosquitto_connect_callback_set(m_client, onConnect);
    mosquitto_subscribe_callback_set(m_client, onSubscribe);
    mosquitto_message_callback_set(m_client, onMessage);
    // Reconnects every second without backoff, so the watcher returns soon after a broker restart.
    mosquitto_reconnect_delay_set(m_client, 1, 1, false);
}

MqttWatcher::~MqttWatcher()
{
    mosquitto_disconnect(m_client);
    mosquitto_loop_stop(m_client, true);
    mosquitto_destroy(m_client);
}

bool MqttWatcher::connectTo(int port, const QString &user, const QString &password)
{
    mosquitto_username_pw_set(m_client, user.toUtf8().constData(), password.toUtf8().constData());
    if (mosquitto_connect(m_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m_client) != MOSQ_ERR_SUCCESS)
        return false;
    // The lock lives only inside the loop body, so it is released before qWait and onSubscribe can
    // take it.
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired(); QTest::qWait(20)) {
        std::lock_guard lock(m_mutex);
        if (m_subscribed)
            return true;
    }
    return false;
}

void MqttWatcher::onConnect(mosquitto *client, void *, int rc)
{
    // Again after each reconnection; a persistent session keeps it anyway.
    if (rc == 0)
        mosquitto_subscribe(client, nullptr, "#", 1);
}

void MqttWatcher::onSubscribe(mosquitto *, void *self, int, int, const int *)
{
    auto *watcher = static_cast<MqttWatcher *>(self);
    std::lock_guard lock(watcher->m_mutex);
    watcher->m_subscribed = true;
}

void MqttWatcher::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *watcher = static_cast<MqttWatcher *>(self);
    std::lock_guard lock(watcher->m_mutex);
    watcher->m_messages.append(
        {QString::fromUtf8(message->topic),
         QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
         message->retain});
}

QList<MqttWatcher::Message> MqttWatcher::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

QList<MqttWatcher::Message> MqttWatcher::messages(const QString &topic) const
{
    QList<Message> found;
    // Filters a copy taken under the lock; messages that arrive afterwards are not included.
    for (const Message &message : messages()) {
        if (message.topic == topic)
            found.append(message);
    }
    return found;
}
