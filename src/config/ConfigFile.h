#pragma once

#include "config/Config.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The settings file: three comma-separated records, texts in double quotes,
// numbers with "." as the point, lines ended by CR LF:
//
//   1,"9600",2
//   "Weight1(g-Kg-T):","nc","nc","nc"
//   1,1,1,1
namespace config {

// Reads the eleven fields. Empty when the contents cannot be used: too few
// fields, or a number that does not convert or is out of range.
std::optional<Config> parseConfig(const QByteArray &contents);
QByteArray formatConfig(const Config &config);

// Empty when the file is missing or unusable.
std::optional<Config> readConfigFile(const QString &path);

// Writes through a side file renamed over the old one, so an interrupted save
// leaves the old file whole. On failure returns false with the reason in
// *error, and the old file as it was.
bool writeConfigFile(const QString &path, const Config &config, QString *error);

} // namespace config
