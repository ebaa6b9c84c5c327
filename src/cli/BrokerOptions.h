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
// reason when it is not a regular file that can be read. A file that others
// than its owner may read is still used (as ssh does with a key, but ssh
// refuses it), with a warning that names the file.
std::optional<QString> readPasswordFile(const QString &path, QString *error, QString *warning);

} // namespace cli
