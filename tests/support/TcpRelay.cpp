#include "TcpRelay.h"

#include <QHostAddress>

TcpRelay::TcpRelay(int targetPort) : m_targetPort(targetPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TcpRelay::accept);
}

// The sockets, closed as they go, would call back into pairs half gone.
TcpRelay::~TcpRelay()
{
    for (const auto &pair : m_pairs) {
        pair->client->disconnect(this);
        pair->target->disconnect(this);
    }
}

bool TcpRelay::listen()
{
    return m_server.listen(QHostAddress::LocalHost);
}

void TcpRelay::cut()
{
    for (const auto &pair : m_pairs)
        pair->cut = true;
}

void TcpRelay::accept()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        auto pair = std::make_shared<Pair>();
        pair->client.reset(client);
        client->setParent(nullptr);
        pair->target = std::make_unique<QTcpSocket>();
        QTcpSocket *target = pair->target.get();
        Pair *raw = pair.get();
        connect(client, &QTcpSocket::readyRead, this,
                [this, raw] { pass(*raw, *raw->client, *raw->target); });
        connect(target, &QTcpSocket::readyRead, this,
                [this, raw] { pass(*raw, *raw->target, *raw->client); });
        // What the client sent before the target answered goes once it does.
        connect(target, &QTcpSocket::connected, this,
                [this, raw] { pass(*raw, *raw->client, *raw->target); });
        connect(target, &QTcpSocket::disconnected, this, [this, raw] {
            ++m_closedByTarget;
            if (!raw->cut)
                raw->client->disconnectFromHost();
        });
        connect(client, &QTcpSocket::disconnected, this, [raw] {
            if (!raw->cut)
                raw->target->disconnectFromHost();
        });
        target->connectToHost(QHostAddress::LocalHost, quint16(m_targetPort));
        m_pairs.append(pair);
    }
}

void TcpRelay::pass(Pair &pair, QTcpSocket &from, QTcpSocket &to)
{
    // Cut: the bytes are read and dropped, as a dead link would lose them.
    if (pair.cut) {
        from.readAll();
        return;
    }
    if (to.state() == QAbstractSocket::ConnectedState)
        to.write(from.readAll());
}
