/*
 * Checks the broker options before anything connects. parseBrokerUrl() splits the text by hand
 * into a scheme, an optional user and a host with an optional port. It refuses paths, passwords
 * and malformed ports, and its messages never repeat the address. readPasswordFile() reads a
 * password from a regular file and warns on Unix when group or others may read it. Both report
 * failure through the error pointer and an empty optional.
 */
#include "cli/BrokerOptions.h"

#include "text/NumberText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace cli {

std::optional<publish::BrokerSettings> parseBrokerUrl(const QString &url, QString *error)
{
    const auto refuse = [error](const QString &why) {
        *error = why;
        return std::nullopt;
    };
    publish::BrokerSettings settings;
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    // With no "://", schemeEnd is -1 and left() returns the whole text, which the test below
    // refuses anyway.
    const QString scheme = url.left(schemeEnd).toLower();
    if (schemeEnd < 0 || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")))
        return refuse(QStringLiteral("--mqtt takes mqtt://[user@]host[:port] or "
                                     "mqtts://[user@]host[:port]."));
    settings.tls = scheme == QLatin1String("mqtts");
    QString authority = url.mid(schemeEnd + 3);
    if (authority.endsWith(QLatin1Char('/')))
        authority.chop(1);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const QString userInfo = at < 0 ? QString() : authority.left(at);
    if (userInfo.contains(QLatin1Char(':')))
        return refuse(QStringLiteral("The --mqtt address holds a password, which would show in "
                                     "the process list and the shell's history. Give the user "
                                     "alone (mqtt://user@host) and the password with "
                                     "--mqtt-password-file FILE or in KIVORA_MQTT_PASSWORD."));
    if (at >= 0 && userInfo.isEmpty())
        return refuse(QStringLiteral("The --mqtt address has an \"@\" but no user."));
    // The user is percent-decoded, so "me%40home" becomes "me@home".
    settings.user = QUrl::fromPercentEncoding(userInfo.toUtf8());
    QString hostPort = authority.mid(at + 1);
    if (hostPort.contains(QLatin1Char('/')) || hostPort.contains(QLatin1Char('?')) ||
        hostPort.contains(QLatin1Char('#')))
        return refuse(
            QStringLiteral("The --mqtt address takes no path: mqtt://[user@]host[:port]."));
    QString portText;
    // Bracketed form: "[::1]:1884" gives host "::1" and port "1884", while "[::1]" alone keeps the
    // default port.
    if (hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        if (close < 0)
            return refuse(QStringLiteral("The --mqtt address has a \"[\" without its \"]\"."));
        settings.host = hostPort.mid(1, close - 1);
        const QString rest = hostPort.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return refuse(QStringLiteral("The --mqtt address has text after its \"]\"."));
        portText = rest.mid(1);
        // An empty rest means no port was given. A rest of ":" alone leaves portText empty and is
        // refused.
        if (rest.isEmpty())
            portText.clear();
        else if (portText.isEmpty())
            return refuse(QStringLiteral("The --mqtt address has a \":\" but no port."));
    } else {
        const qsizetype colon = hostPort.indexOf(QLatin1Char(':'));
        // For an unbracketed host the first ":" ends it. When there is none, left(-1) returns the
        // whole text.
        settings.host = hostPort.left(colon);
        if (colon >= 0) {
            portText = hostPort.mid(colon + 1);
            if (portText.isEmpty())
                return refuse(QStringLiteral("The --mqtt address has a \":\" but no port."));
        }
    }
    if (settings.host.isEmpty())
        return refuse(QStringLiteral("The --mqtt address names no host."));
    // Defaults are 8883 for mqtts and 1883 for mqtt, kept when no port is given.
    settings.port = settings.tls ? 8883 : 1883;
    if (!portText.isEmpty()) {
        bool ok = false;
        // toInt alone would accept a leading "+", as in "+1883". The test on the first character
        // refuses such signs.
        const int port = portText.toInt(&ok);
        // Never repeated: in "mqtt://user:secret" what stands after the colon
        // is a password given where a port goes.
        if (!ok || port < 1 || port > 65535 || !portText.front().isDigit())
            return refuse(QStringLiteral(
                "The --mqtt port must be a number from 1 to 65535. A password does not go in "
                "the address: give it with --mqtt-password-file FILE or in "
                "KIVORA_MQTT_PASSWORD."));
        settings.port = port;
    }
    return settings;
}

std::optional<QString> readPasswordFile(const QString &path, QString *error, QString *warning)
{
    const QString shown = text::shownPath(path);
    const QFileInfo info(path);
    // Checked in order: existence, regular file, then opening. Each check has its own message
    // naming the shown path.
    if (!info.exists()) {
        *error = QStringLiteral("The password file %1 does not exist.").arg(shown);
        return std::nullopt;
    }
    // A pipe or a device could block start-up, or never end.
    if (!info.isFile()) {
        *error = QStringLiteral("The password file %1 is not a regular file.").arg(shown);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("Cannot read the password file %1: %2.").arg(shown, file.errorString());
        return std::nullopt;
    }
#ifndef Q_OS_WIN
    // Windows gives every file these bits unless its access lists are looked
    // up, so only Unix permissions are judged.
    if (file.permissions() & (QFile::ReadGroup | QFile::ReadOther))
        *warning = QStringLiteral("Warning: users other than its owner can read the password "
                                  "file %1; make it private (chmod 600).")
                       .arg(shown);
#else
    Q_UNUSED(warning);
#endif
    // Only one line end is removed: "pw\n" and "pw\r\n" give "pw", but "pw\n\n" keeps one "\n".
    QByteArray contents = file.readAll();
    if (contents.endsWith('\n'))
        contents.chop(1);
    if (contents.endsWith('\r'))
        contents.chop(1);
    return QString::fromUtf8(contents);
}

} // namespace cli
