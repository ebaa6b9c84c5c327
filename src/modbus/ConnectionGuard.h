#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>

class QTcpSocket;

namespace modbus {

// Keeps the TCP server's clients within bounds: at most MaxConnections at
// once, and no client holding more unsent replies than MaxUnsentBytes (one
// that sends requests and never reads is closed). Past the limit a new
// client takes the place of the longest-idle one, when one has been idle for
// IdleMs; otherwise it is refused.
class ConnectionGuard : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxConnections = 32;
    static constexpr qint64 MaxUnsentBytes = 64 * 1024;
    static constexpr qint64 IdleMs = 2000;
    // What one read takes in, so one burst of requests makes a bounded burst of replies.
    static constexpr qint64 ReadChunkBytes = 4096;

    explicit ConnectionGuard(QObject *parent = nullptr) : QObject(parent) {}

    // Whether the server takes this new client.
    bool admit(QTcpSocket *socket);

private:
    struct Client {
        QPointer<QTcpSocket> socket;
        QElapsedTimer sinceRequest;
    };
    void requestArrived(QTcpSocket *socket);

    QList<Client> m_clients;
};

} // namespace modbus
