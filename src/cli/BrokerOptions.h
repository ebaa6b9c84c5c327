#pragma once

#include "publish/BrokerSettings.h"

#include <QString>
#include <optional>

// The --mqtt options' values, checked before anything connects.
namespace cli {

// "mqtt://[user@]host[:port]" or "mqtts://...". A password in the address is
// refused: it would show in the process list and the shell's history. The
// refusal never repeats the address, which may hold one.
std::optional<publish::BrokerSettings> parseBrokerUrl(const QString &url, QString *error);

// The password file's contents without one trailing line end; empty with the
// reason when it is not a regular file that can be read.
std::optional<QString> readPasswordFile(const QString &path, QString *error);

} // namespace cli
