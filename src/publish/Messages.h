#pragma once

#include "record/WeightRow.h"

#include <QByteArray>
#include <QString>

// What goes to the broker, and under which topics:
//   <prefix>/weight   {"time": "...", "weight": 12.5, "reply": "PV01=12.5", "stable": true}
//   <prefix>/status   "online" / "offline", retained
//   homeassistant/sensor/<unique id>/config   discovery, retained
namespace publish {

// Why a topic prefix cannot be published under; empty when it can.
QString topicPrefixRefusal(const QString &prefix);
// "kivora/<name>" for the settings file's base name, wildcards made "_".
QString defaultTopicPrefix(const QString &settingsName);

QString weightTopic(const QString &prefix);
QString statusTopic(const QString &prefix);
QString discoveryTopic(const QString &prefix);

// The time column's text, the weight as the recording writes it (null when the
// answer held none), the reply line as it came, and whether the controller
// reported the scale stable (null when it reports no status).
QByteArray weightMessage(const record::WeightRow &row);
QByteArray discoveryMessage(const QString &prefix, const QString &settingsName);

} // namespace publish
