#include "publish/Messages.h"

#include "publish/BrokerSettings.h"
#include "record/CsvRow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace publish {

namespace {

// Qt's JSON escaping for one string, with its quotes.
QByteArray jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Home Assistant takes letters, digits, "_" and "-" in an object id.
QString uniqueId(const QString &prefix)
{
    QString id = prefix;
    for (QChar &c : id) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    }
    return id;
}

} // namespace

QString topicPrefixRefusal(const QString &prefix)
{
    if (prefix.isEmpty())
        return QStringLiteral("The MQTT topic prefix is empty.");
    if (prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#')))
        return QStringLiteral("The MQTT topic prefix \"%1\" holds a wildcard (+ or #), which "
                              "topics to publish to cannot.")
            .arg(prefix);
    if (prefix.contains(QChar(0)))
        return QStringLiteral("The MQTT topic prefix holds a NUL character.");
    if (prefix.startsWith(QLatin1Char('$')))
        return QStringLiteral("The MQTT topic prefix \"%1\" starts with \"$\", which brokers keep "
                              "for their own topics.")
            .arg(prefix);
    if (prefix.toUtf8().size() > 60000)
        return QStringLiteral("The MQTT topic prefix is too long.");
    return {};
}

QString defaultTopicPrefix(const QString &settingsName)
{
    QString name = settingsName;
    name.replace(QLatin1Char('+'), QLatin1Char('_')).replace(QLatin1Char('#'), QLatin1Char('_'));
    return QStringLiteral("kivora/") + name;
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
    return "{\"time\":" + jsonString(record::isoTime(row.time)) +
           ",\"weight\":" + (number.isEmpty() ? QByteArray("null") : number.toLatin1()) +
           ",\"reply\":" + jsonString(row.reply) +
           ",\"stable\":" + (row.stable ? (*row.stable ? "true" : "false") : "null") + '}';
}

QByteArray discoveryMessage(const QString &prefix, const QString &settingsName)
{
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
