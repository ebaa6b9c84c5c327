#pragma once

#include "config/Config.h"

#include <QString>
#include <array>
#include <optional>

namespace session {

// The settings panel's fields as typed, indexed like the settings (1..4).
struct SettingsInput {
    QString port;
    QString baud;
    QString sampleTime;
    std::array<QString, 5> labels;
    std::array<QString, 5> factors;
};

// The settings the fields stand for, in the user's number format; a sample
// time below 1 becomes 1. Empty when a field cannot be used: a port outside
// 1..255, a baud rate that is not a positive whole number the port takes, a
// sample time or factor that is not a number.
std::optional<config::Config> configFromInput(const SettingsInput &input);

} // namespace session
