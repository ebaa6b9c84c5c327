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
// "kivora/<name>" for the settings file's base name, wildcards and control
// characters made "_".
QString defaultTopicPrefix(const QString &settingsName);

// The MQTT client id of the scale whose settings are at settingsPath on this
// host: the same at every start, so the broker drops a connection the last
// run left open (after a network partition) when the next one connects,
// rather than later fire its will ("offline") over the new "online". Distinct
// for every settings file, as only one program at a time publishes from one
// (the spool's lock). 22 letters and digits: every broker takes 1 to 23.
QByteArray clientId(const QString &hostName, const QString &settingsPath);

QString weightTopic(const QString &prefix);
QString statusTopic(const QString &prefix);
QString discoveryTopic(const QString &prefix);

// The time column's text, the weight as the recording writes it (null when the
// answer held none), the reply line as it came, and whether the controller
// reported the scale stable (null when it reports no status).
QByteArray weightMessage(const record::WeightRow &row);
QByteArray discoveryMessage(const QString &prefix, const QString &settingsName);

} // namespace publish
