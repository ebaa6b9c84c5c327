/*
 * Runs a throwaway mosquitto broker for a test, with every file in its own temporary folder.
 * prepare comes first: openssl makes a CA and a server certificate signed by it, a password file
 * is written and hashed, and then choosePorts picks two loopback ports and writes a configuration
 * that points at those files. start launches the broker from that configuration and, until its
 * first success, retries on new ports when an address is taken. stop ends it. Every failure leaves
 * its reason in m_error.
 */
#include "BrokerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int freeLoopbackPort()
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = 20000 + int(QRandomGenerator::global()->bounded(12000));
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return 0;
}

BrokerProcess::BrokerProcess()
{
    // Merged channels put mosquitto's log into the one stream that startOnce reads, both for "
    // running" and for "Address already in use".
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

// Runs a helper to the end in the temporary folder, so relative names such as ca.key are created
// there. If it fails to start, does not finish within 60 s, or exits non-zero, m_error gets the
// program name, its output and the QProcess error string.
bool BrokerProcess::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        m_error = program + QStringLiteral(" failed: ") + QString::fromUtf8(process.readAll()) +
                  process.errorString();
        return false;
    }
    return true;
}

bool BrokerProcess::prepare(const QList<QPair<QString, QString>> &users)
{
    // Key options shared by both requests: a new P-256 EC key, written unencrypted so that
    // mosquitto can load it without a passphrase.
    const QStringList key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    QFile extensions(m_dir.filePath("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    // Makes the server certificate valid both for the name localhost and for the address
    // 127.0.0.1.
    extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    extensions.close();
    // The steps must run in this order: first the self-signed CA, then the server key and request,
    // then the CA signs the request. -CAcreateserial makes the serial file that signing needs. The
    // first failing step ends the chain.
    if (!run("openssl", QStringList{"req", "-x509"} + key +
                            QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                                        "-subj", "/CN=Kivora test CA"}) ||
        !run("openssl", QStringList{"req"} + key +
                            QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                                        "/CN=localhost"}) ||
        !run("openssl",
             {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
              "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"}))
        return false;
    // mosquitto_passwd -U hashes the file in place: no password on a command line.
    QFile passwords(m_dir.filePath("passwords"));
    if (!passwords.open(QIODevice::WriteOnly))
        return false;
    // One plain "user:password" line per entry, which mosquitto_passwd then replaces with hashes.
    for (const auto &[user, password] : users)
        passwords.write((user + ':' + password + '\n').toUtf8());
    passwords.close();
    if (!run("mosquitto_passwd", {"-U", passwords.fileName()}))
        return false;
    // Kept so that every configuration choosePorts writes, including one on a retry from start,
    // names the hashed file.
    m_passwordFile = passwords.fileName();
    return choosePorts();
}

bool BrokerProcess::choosePorts()
{
    // m_tlsPort is drawn again until it differs from m_port; the loop also ends when a search
    // returns 0.
    m_port = freeLoopbackPort();
    // Both were free when looked at, and a second look may pick the first.
    do
        m_tlsPort = freeLoopbackPort();
    while (m_tlsPort != 0 && m_tlsPort == m_port);
    QFile config(m_dir.filePath("mosquitto.conf"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = "per_listener_settings false\n"
                      "allow_anonymous false\n"
                      "password_file " +
                      m_passwordFile.toUtf8() +
                      "\n"
                      "persistence true\n"
                      "persistence_location " +
                      m_dir.path().toUtf8() +
                      "/\n"
                      "log_dest stderr\n"
                      "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
                      "listener " +
                      QByteArray::number(m_port) +
                      " 127.0.0.1\n"
                      "listener " +
                      QByteArray::number(m_tlsPort) + " 127.0.0.1\n" + "cafile " +
                      caFile().toUtf8() + "\ncertfile " + m_dir.filePath("server.pem").toUtf8() +
                      "\nkeyfile " + m_dir.filePath("server.key").toUtf8() + "\n";
    // Started as root, mosquitto drops to the user "mosquitto", which could
    // read neither the key nor this folder.
    if (::getuid() == 0)
        text += "user root\n";
    // WriteOnly truncates the file, so on a retry the new ports replace the old configuration
    // entirely.
    config.write(text);
    return true;
}

// Tries at most five times. A retry happens only when this object has never started the broker and
// the failure text names an address in use; choosePorts then rewrites the configuration with new
// ports. After one success, m_started fixes the ports, so a restart after stop comes back on the
// same addresses.
bool BrokerProcess::start()
{
    // A port free when chosen can be taken before mosquitto binds it (another
    // test run on the machine): the first start then tries other ports.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (startOnce())
            return m_started = true;
        if (m_started || !m_error.contains(QLatin1String("Address already in use")) ||
            !choosePorts())
            return false;
    }
    return false;
}

// Starts mosquitto with the written configuration and reads its log in 100 ms steps, for up to 15
// s, until the log contains " running". If the process ends or time runs out, the log so far goes
// into m_error, which is where start looks for an address clash.
bool BrokerProcess::startOnce()
{
    m_process.start("mosquitto", {"-c", m_dir.filePath("mosquitto.conf")});
    if (!m_process.waitForStarted(5000)) {
        m_error = m_process.errorString();
        return false;
    }
    QByteArray log;
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        log += m_process.readAll();
        if (log.contains(" running"))
            return true;
    }
    // One last read picks up output written just before the process ended.
    log += m_process.readAll();
    m_error = QStringLiteral("mosquitto did not start: ") + QString::fromUtf8(log);
    return false;
}

// Does nothing when the broker is not running, so the destructor can always call it. Otherwise it
// sends SIGTERM and allows 10 s for the clean shutdown that writes persistence, then kills the
// process; the last wait reaps it.
void BrokerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
    m_process.waitForFinished(1000);
}
