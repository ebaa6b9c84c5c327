#pragma once

#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

// A loopback port that passes each connection on to a target port, and can
// cut the network under the connections it holds: from cut() on, nothing
// passes either way, yet both ends stay open, as when a cable is pulled
// between two hosts. Runs on the test's event loop.
class TcpRelay : public QObject {
    Q_OBJECT
public:
    explicit TcpRelay(int targetPort);
    ~TcpRelay() override;
    bool listen(); // on a free loopback port
    int port() const { return m_server.serverPort(); }

    // The connections held now pass nothing more; later ones pass as before.
    void cut();
    // How many connections the target end has closed.
    int closedByTarget() const { return m_closedByTarget; }

private:
    struct Pair {
        std::unique_ptr<QTcpSocket> client;
        std::unique_ptr<QTcpSocket> target;
        bool cut = false;
    };
    void accept();
    void pass(Pair &pair, QTcpSocket &from, QTcpSocket &to);

    int m_targetPort;
    QTcpServer m_server;
    QList<std::shared_ptr<Pair>> m_pairs;
    int m_closedByTarget = 0;
};
