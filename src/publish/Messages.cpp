/*
 * Builds the MQTT topics and payloads for weights, status and Home Assistant discovery, and checks
 * a topic prefix before anything is published under it. Topics are the prefix plus a fixed suffix,
 * except discovery, whose topic and ids come from the prefix reduced to ASCII letters, digits, "-"
 * and "_". Weight payloads are assembled by hand so the number keeps the recording's text, while
 * the discovery payload is built with Qt's JSON classes. The client id and broker address are
 * derived strings used to identify the connection.
 */
#include "publish/Messages.h"

#include "publish/BrokerSettings.h"
#include "record/CsvRow.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace publish {

namespace {

// Qt's JSON escaping for one string, with its quotes.
QByteArray jsonString(const QString &text)
{
    // A one-element array comes out as ["..."]; dropping its first and last byte leaves the
    // quoted, escaped string, e.g. a"b gives ["a\"b"] and then "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Home Assistant takes letters, digits, "_" and "-" in an object id.
QString uniqueId(const QString &prefix)
{
    QString id = prefix;
    for (QChar &c : id) {
        // Non-ASCII letters and digits are replaced too, e.g. "kivora/Wägen 1" becomes
        // "kivora_W_gen_1"; "_" maps to itself.
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    }
    return id;
}

// The first character MQTT forbids in a topic (NUL, the control characters,
// the noncharacters) or that UTF-8 cannot carry (a lone surrogate). A broker
// or libmosquitto refuses such a topic at every publish ("Malformed UTF-8"),
// so it is refused before anything starts.
std::optional<char32_t> unpublishableCharacter(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        char32_t code = c.unicode();
        // A valid surrogate pair is combined into one code point, and ++i skips its low half so it
        // is not checked again; an unpaired surrogate of either kind is returned at once.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(c, text.at(++i));
        else if (c.isSurrogate())
            return code;
        const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
        // Covers U+FDD0 to U+FDEF and every code point ending in FFFE or FFFF in any plane, e.g.
        // U+1FFFF.
        const bool nonCharacter = (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
        if (control || nonCharacter)
            return code;
    }
    return std::nullopt;
}

} // namespace

QString topicPrefixRefusal(const QString &prefix)
{
    // Checks run in this order and the first failure is the message returned.
    if (prefix.isEmpty())
        return QStringLiteral("The MQTT topic prefix is empty.");
    // Named by its code: the character itself would not show.
    if (const auto bad = unpublishableCharacter(prefix))
        return QStringLiteral("The MQTT topic prefix holds the character U+%1, which MQTT does "
                              "not allow in a topic.")
            .arg(QString::number(uint(*bad), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    if (prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#')))
        return QStringLiteral("The MQTT topic prefix \"%1\" holds a wildcard (+ or #), which "
                              "topics to publish to cannot.")
            .arg(prefix);
    if (prefix.startsWith(QLatin1Char('$')))
        return QStringLiteral("The MQTT topic prefix \"%1\" starts with \"$\", which brokers keep "
                              "for their own topics.")
            .arg(prefix);
    // Measured in UTF-8 bytes, the form MQTT sends, not in characters.
    if (prefix.toUtf8().size() > 60000)
        return QStringLiteral("The MQTT topic prefix is too long.");
    return {};
}

QString defaultTopicPrefix(const QString &settingsName)
{
    QString name = settingsName;
    for (QChar &c : name) {
        const char16_t code = c.unicode();
        // Works per UTF-16 unit and replaces only wildcards and control characters: "scale+1"
        // gives "kivora/scale_1".
        if (c == QLatin1Char('+') || c == QLatin1Char('#') || code < 0x20 ||
            (code >= 0x7F && code <= 0x9F))
            c = QLatin1Char('_');
    }
    return QStringLiteral("kivora/") + name;
}

QByteArray clientId(const QString &hostName, const QString &settingsPath)
{
    // The newline separates the two parts, so a host/path split cannot produce the same input as a
    // different split.
    const QByteArray hash = QCryptographicHash::hash((hostName + u'\n' + settingsPath).toUtf8(),
                                                     QCryptographicHash::Sha256);
    // Eight hash bytes give 16 hex digits, 22 characters in all, within the 23 that MQTT 3.1
    // servers must accept; the same host and settings path always give the same id.
    return "kivora" + hash.first(8).toHex();
}

QString weightTopic(const QString &prefix)
{
    return prefix + QStringLiteral("/weight");
}

QString statusTopic(const QString &prefix)
{
    return prefix + QStringLiteral("/status");
}

QString discoveryTopic(const QString &prefix)
{
    return QStringLiteral("homeassistant/sensor/") + uniqueId(prefix) + QStringLiteral("/config");
}

QByteArray weightMessage(const record::WeightRow &row)
{
    // Built by hand: the weight keeps the recording's digits, and the keys
    // their order.
    const QString number = row.weight ? record::csvNumber(*row.weight) : QString();
    // Example: {"time":"...","weight":12.5,"reply":"PV01=12.5","stable":true}; a stable value that
    // is absent gives null, distinct from false.
    return "{\"time\":" + jsonString(record::isoTime(row.time)) +
           ",\"weight\":" + (number.isEmpty() ? QByteArray("null") : number.toLatin1()) +
           ",\"reply\":" + jsonString(row.reply) +
           ",\"stable\":" + (row.stable ? (*row.stable ? "true" : "false") : "null") + '}';
}

QByteArray discoveryMessage(const QString &prefix, const QString &settingsName)
{
    // One id serves as the device identifier, unique_id and object_id, so it matches the discovery
    // topic's path.
    const QString id = uniqueId(prefix);
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{id}},
        {QStringLiteral("name"), QStringLiteral("Kivora ") + settingsName},
        {QStringLiteral("model"), QStringLiteral("Kivora")},
    };
    const QJsonObject config{
        {QStringLiteral("name"), QStringLiteral("Weight")},
        {QStringLiteral("unique_id"), id},
        {QStringLiteral("object_id"), id},
        {QStringLiteral("state_topic"), weightTopic(prefix)},
        // A reply without a number renders "None": the sensor's state unknown.
        {QStringLiteral("value_template"), QStringLiteral("{{ value_json.weight }}")},
        {QStringLiteral("unit_of_measurement"), QStringLiteral("kg")},
        {QStringLiteral("device_class"), QStringLiteral("weight")},
        {QStringLiteral("state_class"), QStringLiteral("measurement")},
        {QStringLiteral("availability_topic"), statusTopic(prefix)},
        {QStringLiteral("payload_available"), QStringLiteral("online")},
        {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
        {QStringLiteral("device"), device},
    };
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

QString brokerAddress(const BrokerSettings &settings)
{
    const QString host =
        settings.host.contains(QLatin1Char(':')) ? '[' + settings.host + ']' : settings.host;
    return (settings.tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://")) +
           (settings.user.isEmpty() ? QString() : settings.user + QLatin1Char('@')) + host +
           QLatin1Char(':') + QString::number(settings.port);
}

} // namespace publish
