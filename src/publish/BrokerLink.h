#pragma once

#include "publish/BrokerSettings.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace publish {

// The connection to the broker (libmosquitto), on a thread of its own: looking
// up the host, connecting, TLS and a slow network never hold up polling.
// libmosquitto is used from that thread alone. When the connection fails or
// is refused, it tries again after 1, 2, 4, then every 5 seconds.
class BrokerLink {
public:
    struct Message {
        quint64 tag = 0; // given back by takeDelivered(); 0: not reported
        QByteArray topic;
        QByteArray payload;
        bool retain = false;
    };
    // Called on the link's thread; they should only pass the news on.
    struct Handlers {
        // Connected and accepted; each connection has a number of its own.
        std::function<void(quint64 connection)> connected;
        // Acknowledgements wait in takeDelivered() and the owner should take
        // them soon: many messages are in flight, or the owner hurried or
        // finished the link. Not called again until they are taken. With
        // only a few in flight they wait unannounced for the owner to look.
        std::function<void()> deliveredWaiting;
        // Not connected, with the reason; another try follows.
        std::function<void(const QString &reason)> failed;
    };

    // The broker publishes willPayload, retained, to willTopic when the
    // connection ends without a goodbye. A connection under the clientId of
    // one still open takes its place.
    BrokerLink(const BrokerSettings &settings, const QByteArray &clientId,
               const QByteArray &willTopic, const QByteArray &willPayload, Handlers handlers);
    ~BrokerLink(); // finish(0)

    void start();
    // Sent on that connection, in the order given; dropped when that
    // connection has ended (the caller sends again on the next).
    void publish(quint64 connection, Message message);
    // From now on acknowledgements are read and announced as they come: the
    // owner waits for them.
    void hurry();
    // The tags of the messages the broker acknowledged (QoS 1) since the last
    // call, in the order it did.
    std::vector<quint64> takeDelivered();
    // Hands over what was published, waits for the broker to acknowledge it
    // and says goodbye; gives up after waitMs. No handler is called after.
    void finish(int waitMs);

    struct Shared;

private:
    static std::shared_ptr<Shared> makeShared();

    std::shared_ptr<Shared> m_shared;
};

} // namespace publish
