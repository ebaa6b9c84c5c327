#pragma once

#include "platform/DataLocation.h"

#include <QString>
#include <array>
#include <cstdint>

namespace config {

// The program's own settings. Arrays are indexed 1..4; index 0 is unused so
// the code reads like the labels it serves ("label 1" is labels[1]).
struct Config {
    std::int16_t comPort = 1;
    QString baud = QStringLiteral("9600");
    std::int16_t sampleTime = 2; // in 0.5 s ticks; a poll every sampleTime + 1 ticks
    std::array<QString, 5> labels{QString(), QStringLiteral("Weight1(g-Kg-T):"),
                                  QStringLiteral("nc"), QStringLiteral("nc"), QStringLiteral("nc")};
    std::array<float, 5> factors{0.0f, 1.0f, 1.0f, 1.0f, 1.0f}; // carried, never applied

    bool operator==(const Config &) const = default;
};

// The settings file the program writes: named after the executable, ".ini",
// in the folder the program keeps its files in.
QString iniPath(const platform::DataLocation &where = platform::DataLocation::current());

// The file the settings are read from: the one above once it exists; until
// then a file of that name beside the program, as the defaults.
QString iniReadPath(const platform::DataLocation &where = platform::DataLocation::current());

// One line naming the settings file in use, for --help and the status line.
QString settingsFileNote(const platform::DataLocation &where = platform::DataLocation::current());

} // namespace config
