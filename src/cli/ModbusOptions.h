#pragma once

#include "modbus/ServerSettings.h"

#include <QString>
#include <optional>

namespace cli {

// "[ADDRESS:]PORT" for --modbus-tcp: an IP address (IPv6 in brackets), by
// default 127.0.0.1, and a port 1..65535.
std::optional<modbus::ServerSettings::Tcp> parseModbusTcp(const QString &text, QString *error);

// "DEVICE[:BAUD[:PARITY]]" for --modbus-rtu; the device may itself hold
// colons (/dev/serial/by-path/...), so the speed and parity are taken from
// the end. The device must exist.
std::optional<modbus::ServerSettings::Rtu> parseModbusRtu(const QString &text, QString *error);

// 1..247 for --modbus-unit.
std::optional<int> parseModbusUnit(const QString &text, QString *error);

// "abcd" or "cdab" for --modbus-word-order.
std::optional<modbus::WordOrder> parseWordOrder(const QString &text, QString *error);

} // namespace cli
