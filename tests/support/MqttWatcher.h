#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <mutex>

struct mosquitto;

// A subscriber to everything on a broker, as a line controller or a dashboard
// would be (libmosquitto on its own thread). A persistent one keeps its
// session: the broker holds its messages while it is away, also across a
// restart of the broker, and it reconnects by itself.
class MqttWatcher {
public:
    struct Message {
        QString topic;
        QByteArray payload;
        bool retained = false;
        bool operator==(const Message &) const = default;
    };

    MqttWatcher(const QString &clientId, bool persistent);
    ~MqttWatcher();

    // Connects and subscribes to "#" with QoS 1; waits until the broker confirms.
    bool connectTo(int port, const QString &user, const QString &password);
    QList<Message> messages() const;
    QList<Message> messages(const QString &topic) const;

private:
    static void onConnect(mosquitto *, void *self, int rc);
    static void onSubscribe(mosquitto *, void *self, int, int, const int *);
    static void onMessage(mosquitto *, void *self, const struct mosquitto_message *message);

    mosquitto *m_client = nullptr;
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
    bool m_subscribed = false;
};
