/*
 * Parses the --http address by reusing the --modbus-tcp parser, checks the files the HTTP options
 * name, and builds the warning about clear-text passwords. The warning prints the address through
 * endpoint(), which puts IPv6 addresses in brackets so the port's colon stays separate.
 */
#include "cli/HttpOptions.h"

#include "cli/ModbusOptions.h"

#include <QFileInfo>

namespace web {

QString HttpSettings::endpoint() const
{
    return address.protocol() == QAbstractSocket::IPv6Protocol
               ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(port)
               : QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

} // namespace web

namespace cli {

std::optional<web::HttpSettings> parseHttpAddress(const QString &text, QString *error)
{
    // The same form as --modbus-tcp's; only the option's name in the message differs.
    const auto tcp = parseModbusTcp(text, error);
    if (!tcp) {
        // Every message parseModbusTcp writes names --modbus-tcp, so swapping the name turns it
        // into an --http message.
        error->replace(QStringLiteral("--modbus-tcp"), QStringLiteral("--http"));
        return std::nullopt;
    }
    web::HttpSettings settings;
    settings.address = tcp->address;
    settings.port = tcp->port;
    return settings;
}

QString readableFile(const QString &option, const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable()) {
        *error = QStringLiteral("--%1: \"%2\" is not a readable file.").arg(option, path);
        return {};
    }
    return info.absoluteFilePath();
}

QString clearPasswordWarning(const web::HttpSettings &settings)
{
    // No warning without a users file, when TLS is on, or on a loopback address.
    if (settings.usersFile.isEmpty() || settings.tls() || settings.address.isLoopback())
        return {};
    return QStringLiteral("Warning: --http-users without --http-cert on %1: passwords cross the "
                          "network in clear.")
        .arg(settings.endpoint());
}

} // namespace cli
