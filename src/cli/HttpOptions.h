#pragma once

#include "web/HttpSettings.h"

#include <QString>
#include <optional>

namespace cli {

// "[ADDRESS:]PORT" for --http, as --modbus-tcp takes it; 127.0.0.1 by default.
std::optional<web::HttpSettings> parseHttpAddress(const QString &text, QString *error);

// A file an option names (--http-users, --http-cert, --http-key): one that is
// there and can be read, made absolute; empty with the reason otherwise.
QString readableFile(const QString &option, const QString &path, QString *error);

// The warning for standard error when passwords would cross the network in
// clear: a users file, no certificate, an address other than loopback. Empty
// otherwise.
QString clearPasswordWarning(const web::HttpSettings &settings);

} // namespace cli
