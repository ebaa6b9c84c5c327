#pragma once

#include "session/LiveState.h"
#include "web/WeighingLog.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

// The API's JSON: what a state, the set values and the weighings look like,
// and what a body asking for set values holds. Pure.
namespace web {

// GET /api/v1/state and each "state" event: one object, no line breaks.
// `writable`: whether the client asking may write (tare, set values), so a
// page greys out what it would be refused.
QByteArray stateJson(const session::Reading &reading, const QString &scale, bool writable);

// {"SV01": 10, ...} of the set values read (1..8); a set value not read is
// left out.
QByteArray setValuesJson(const session::Reading &reading, const QList<int> &indexes);

QByteArray weighingsJson(const QList<Weighing> &weighings);

// {"error": "..."}
QByteArray errorJson(const QString &reason);

// The set values a PUT body asks for, index (1..6) to what is sent, each
// checked as the window and Modbus check it; empty, with the reason naming
// the key, when any of them is not one the controller takes.
std::optional<QMap<int, double>> setValuesFromJson(const QByteArray &body, QString *error);

// Whether the weight is fresh, as Modbus's status bit has it: a number came
// within two poll periods and a second. Otherwise the reason, for /healthz.
QString staleReason(const session::Reading &reading);

} // namespace web
