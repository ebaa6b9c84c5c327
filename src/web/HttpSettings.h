#pragma once

#include <QHostAddress>
#include <QString>

namespace web {

// Where the HTTP face listens and whom it serves, from the command line.
struct HttpSettings {
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 8080;
    QString usersFile; // an htpasswd file of bcrypt hashes; empty: no login
    QString certFile;  // both or neither: HTTPS
    QString keyFile;
    bool readOnly = false;

    bool tls() const { return !certFile.isEmpty(); }
    // "127.0.0.1:8080", "[::1]:8080".
    QString endpoint() const;
};

} // namespace web
