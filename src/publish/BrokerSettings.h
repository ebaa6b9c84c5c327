#pragma once

#include <QString>

namespace publish {

// Where the weights go and as whom: the --mqtt options once checked.
struct BrokerSettings {
    bool tls = false;    // mqtts://
    QString host;        // a name, or an address ("::1" without brackets)
    int port = 0;        // 1883 for mqtt://, 8883 for mqtts:// unless given
    QString user;        // empty: no authentication
    QString password;    // from a file or the environment, never the address
    QString caFile;      // empty: the system's trust store
    QString topicPrefix; // empty: the default, named after the settings file

    bool operator==(const BrokerSettings &) const = default;
};

// "mqtt://user@host:1883" without the password, for messages.
QString brokerAddress(const BrokerSettings &settings);

} // namespace publish
