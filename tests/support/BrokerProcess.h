#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real mosquitto for a test, on free loopback ports: a plain listener and a
// TLS one (with a CA and certificate made by openssl), no anonymous access,
// users from a password file, and persistence so a restart keeps what it held
// for persistent subscribers.
class BrokerProcess {
public:
    BrokerProcess();
    ~BrokerProcess() { stop(); }

    // Makes the CA and the server's certificate for "localhost" and 127.0.0.1,
    // and the password file; false with the reason in error().
    bool prepare(const QList<QPair<QString, QString>> &users);
    bool start(); // on the same ports each time once started
    void stop();  // a clean shutdown, which saves what it holds

    int port() const { return m_port; }
    int tlsPort() const { return m_tlsPort; }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString error() const { return m_error; }
    QString folder() const { return m_dir.path(); }

private:
    bool run(const QString &program, const QStringList &arguments);
    // Picks free ports and writes the configuration for them.
    bool choosePorts();
    bool startOnce();

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    int m_tlsPort = 0;
    QString m_passwordFile;
    bool m_started = false;
    QString m_error;
};

// A port nothing listens on, below the range the system gives outgoing
// connections.
int freeLoopbackPort();
