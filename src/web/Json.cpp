/*
 * Writes and reads the API's JSON with Qt's JSON classes. The writers turn a session reading, set
 * values or weighings into one compact object or array, and setValuesFromJson turns a PUT body
 * into checked set values. A value that is not known becomes null rather than a missing key, and
 * times carry the PC's local offset. staleReason holds the freshness rule that /healthz and the
 * metrics share. No function keeps state between calls.
 */
#include "web/Json.h"

#include "modbus/RegisterMap.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>

namespace web {

namespace {

QJsonValue orNull(const std::optional<double> &value)
{
    // An empty optional still yields its key, with null as the value.
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// ISO 8601 in the PC's own time zone, with its offset ("+01:00").
QString isoTime(const QDateTime &utc)
{
    // Fixing the local offset on the time makes the written text carry it. For example, 12:00 UTC
    // in a zone one hour ahead gives "…T13:00:00.000+01:00".
    const QDateTime local = utc.toLocalTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString setValueName(int index)
{
    // The index is padded to two digits, so 3 gives "SV03".
    return QStringLiteral("SV%1").arg(index, 2, 10, QLatin1Char('0'));
}

} // namespace

QByteArray stateJson(const session::Reading &reading, const QString &scale, bool writable)
{
    // An invalid time means no reply has come, and "time" is then null.
    const bool replied = reading.time.isValid();
    const devicelink::WeighingStatus &status = reading.status;
    QJsonValue range = QJsonValue::Null;
    // Over-range wins when both flags are set. An unknown status, or neither flag, leaves range
    // null.
    if (status.known && status.overRange)
        range = QStringLiteral("over");
    else if (status.known && status.underRange)
        range = QStringLiteral("under");
    const QJsonValue null(QJsonValue::Null);
    QJsonObject object{
        {QStringLiteral("scale"), scale},
        {QStringLiteral("connected"), reading.connected},
        {QStringLiteral("weight"), orNull(reading.weight)},
        {QStringLiteral("unit"), QStringLiteral("kg")},
        {QStringLiteral("time"), replied ? QJsonValue(isoTime(reading.time)) : null},
        {QStringLiteral("age_s"),
         reading.weightAgeMs >= 0 ? QJsonValue(double(reading.weightAgeMs) / 1000) : null},
        {QStringLiteral("stable"), status.known ? QJsonValue(status.stable) : null},
        {QStringLiteral("zero"), status.known ? QJsonValue(status.centreOfZero) : null},
        {QStringLiteral("range"), range},
        {QStringLiteral("fault"),
         reading.faultLine.isEmpty() ? null : QJsonValue(reading.faultLine)},
        {QStringLiteral("division"), reading.division},
        {QStringLiteral("status"), reading.statusText},
        {QStringLiteral("polls"), double(reading.weightReplies + reading.faultReplies)},
        {QStringLiteral("writable"), writable},
    };
    return compact(object);
}

QByteArray setValuesJson(const session::Reading &reading, const QList<int> &indexes)
{
    QJsonObject object;
    for (const int index : indexes) {
        // setValues counts from 0 while indexes count from 1, so index 1 reads setValues[0]. Every
        // index must be at least 1 and within the array.
        if (const auto &value = reading.setValues[size_t(index - 1)])
            object.insert(setValueName(index), *value);
    }
    return compact(object);
}

QByteArray weighingsJson(const QList<Weighing> &weighings)
{
    QJsonArray array;
    for (const Weighing &weighing : weighings) {
        array.append(QJsonObject{{QStringLiteral("time"), isoTime(weighing.time)},
                                 {QStringLiteral("weight"), weighing.weight},
                                 {QStringLiteral("stable"), weighing.stable}});
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QByteArray errorJson(const QString &reason)
{
    return compact(QJsonObject{{QStringLiteral("error"), reason}});
}

std::optional<QMap<int, double>> setValuesFromJson(const QByteArray &body, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // A body that parses but is an array or a scalar is refused like one that does not parse.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("The body is not a JSON object.");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    if (object.isEmpty()) {
        *error = QStringLiteral("No set value given.");
        return std::nullopt;
    }
    // The first key that is not SV01..SV06 refuses the whole body, so "SV07", "SV1" and "sv01" are
    // refused and nothing is half applied.
    static const QRegularExpression name(QStringLiteral("^SV0([1-6])$"));
    QMap<int, double> values;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto match = name.match(it.key());
        if (!match.hasMatch()) {
            *error = QStringLiteral("%1 is not a set value that can be written (SV01..SV06).")
                         .arg(it.key());
            return std::nullopt;
        }
        // The captured digit is the set value's number, 1 to 6. Its accepted value, not the raw
        // number, is what gets stored.
        const int index = match.captured(1).toInt();
        // JSON has no NaN or infinity: a number here is finite.
        const auto accepted =
            it.value().isDouble()
                ? modbus::RegisterMap::acceptedSetValue(index, it.value().toDouble())
                : std::nullopt;
        if (!accepted) {
            *error = QStringLiteral("%1 cannot be %2.")
                         .arg(it.key(), QString::fromUtf8(QJsonDocument(QJsonArray{it.value()})
                                                              .toJson(QJsonDocument::Compact)
                                                              .chopped(1)
                                                              .mid(1)));
            return std::nullopt;
        }
        values.insert(index, *accepted);
    }
    return values;
}

QString staleReason(const session::Reading &reading)
{
    // The checks run in this order, so a disconnected controller reports that even when an old
    // weight exists.
    if (!reading.connected)
        return QStringLiteral("no controller is being polled");
    if (reading.weightAgeMs < 0)
        return QStringLiteral("no weight yet");
    // With a 500 ms poll the limit is 2·500+1000 = 2000 ms. An age of 2500 ms gives "the last
    // weight is 2.5 s old".
    if (reading.weightAgeMs > 2 * reading.pollPeriodMs + 1000)
        return QStringLiteral("the last weight is %1 s old")
            .arg(double(reading.weightAgeMs) / 1000);
    // An empty reason means the weight is fresh.
    return {};
}

} // namespace web
