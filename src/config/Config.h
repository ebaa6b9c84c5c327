#pragma once

#include <QString>
#include <array>
#include <cstdint>

namespace config {

// The program's own settings. Arrays are indexed 1..4; index 0 is unused so
// the code reads like the labels it serves ("MyLabel[1]").
struct Config {
    std::int16_t ComPort = 1;
    QString Baud = QStringLiteral("9600");
    std::int16_t STime = 2;
    std::array<QString, 5> MyLabel{QString(), QStringLiteral("Weight1(g-Kg-T):"),
                                   QStringLiteral("nc"), QStringLiteral("nc"),
                                   QStringLiteral("nc")};
    std::array<float, 5> xCor{0.0f, 1.0f, 1.0f, 1.0f, 1.0f};

    bool operator==(const Config &) const = default;
};

// The settings file: beside the executable, named after it, ".ini".
QString IniPath();

} // namespace config
