#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How the emulator runner is started.
struct EmuOptions {
    std::string firmwarePath;      // the controller's ELF
    std::string linkPath;          // symlink to the pseudo-terminal, e.g. build/ports/com1
    std::string eepromPath;        // EEPROM contents kept here between runs
    double cellCapacityKg = 10;    // the load cell's rated load
    std::int32_t offsetCounts = 0; // the reading with nothing on the cell
    std::int32_t rawCounts = 0;    // what the HX711 reads (channel A, gain 128)
    bool sensor = true;            // false: no HX711, DOUT floats
    int samplesPerSecond = 10;     // the HX711 board's RATE setting: 10 or 80
    bool measureLatency = false;   // measure reply latency in emulated time instead of linking
    std::string loadProfilePath;   // a load over time, as kivora-sim's --load-profile
};

// The HX711 count for a load: the cell's rated load gives 2^22 counts (2 mV/V at gain 128),
// clamped to the 24-bit range the chip reports.
std::int32_t countsForLoad(double kg, double capacityKg, std::int32_t offsetCounts);

// Parses a whole number or a real; the entire text must be used.
std::optional<double> parseReal(const std::string &text);
std::optional<std::int32_t> parseCounts(const std::string &text);

// Parses the arguments after the program name. Returns nothing with *error set, or
// nothing with *error empty when help was asked for.
std::optional<EmuOptions> parseEmuOptions(const std::vector<std::string> &arguments,
                                          std::string *error);

extern const char *const EmuUsage;
