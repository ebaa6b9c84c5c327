#include "modbus/ConnectionGuard.h"

#include <QTcpSocket>
#include <algorithm>

namespace modbus {

bool ConnectionGuard::admit(QTcpSocket *socket)
{
    m_clients.removeIf([](const Client &client) {
        return !client.socket || client.socket->state() != QAbstractSocket::ConnectedState;
    });
    if (m_clients.size() >= MaxConnections) {
        const auto idlest = std::max_element(
            m_clients.begin(), m_clients.end(), [](const Client &a, const Client &b) {
                return a.sinceRequest.elapsed() < b.sinceRequest.elapsed();
            });
        if (idlest->sinceRequest.elapsed() < IdleMs)
            return false;
        QPointer<QTcpSocket> evicted = idlest->socket;
        m_clients.erase(idlest);
        evicted->abort(); // the server forgets it when it reports the disconnection
    }
    socket->setReadBufferSize(ReadChunkBytes);
    Client client{socket, {}};
    client.sinceRequest.start();
    m_clients.append(client);
    // Runs before the server reads the request (connected first), so the
    // replies it counts are those of earlier requests.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { requestArrived(socket); });
    return true;
}

void ConnectionGuard::requestArrived(QTcpSocket *socket)
{
    if (socket->bytesToWrite() > MaxUnsentBytes) {
        socket->abort();
        return;
    }
    const auto client = std::find_if(m_clients.begin(), m_clients.end(),
                                     [socket](const Client &c) { return c.socket == socket; });
    if (client != m_clients.end())
        client->sinceRequest.start();
}

} // namespace modbus
