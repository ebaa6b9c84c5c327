/*
 * Turns the runner's command-line arguments into EmuOptions and converts a load in kilograms into
 * an HX711 count. parseEmuOptions walks the arguments in order. Each option that takes a value
 * consumes the next argument through a shared lambda, and the typed lambdas check it with
 * parseReal or parseCounts. Checks that involve more than one option run after the whole list: the
 * firmware path is required, and at most one of load, raw or load profile may be given. The
 * resulting rawCounts is then either the raw value or the count for the given load.
 */
#include "EmuOptions.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

const char *const EmuUsage =
    "Usage: kivora-avr-emu --firmware ELF [--link PATH] [options]\n"
    "Runs the controller's firmware on an emulated ATmega328P (16 MHz) with an HX711 on\n"
    "D2/D3, in real time, with USART0 bridged to a pseudo-terminal.\n"
    "\n"
    "  --firmware ELF         the firmware to run\n"
    "  --link PATH            link the pseudo-terminal at PATH (e.g. build/ports/com1)\n"
    "  --load KG              a load on the cell (default 0)\n"
    "  --cell-capacity KG     the cell's rated load, giving 2^22 counts (default 10)\n"
    "  --offset COUNTS        the reading with nothing on the cell (default 0)\n"
    "  --raw COUNTS           the HX711 reading itself, instead of a load\n"
    "  --no-sensor            no HX711: DOUT floats (the AVR's pull-up decides)\n"
    "  --rate 10|80           the HX711's samples a second (default 10)\n"
    "  --load-profile FILE    play a load over time: lines 'SECONDS KG [NOISE_KG]' or\n"
    "                         'SECONDS spike KG', as kivora-sim's; seconds count from\n"
    "                         when the device is printed\n"
    "  --eeprom FILE          load the EEPROM from FILE and keep it there\n"
    "  --measure-latency      measure the reply latency in emulated time, then exit\n"
    "\n"
    "Standard input takes one command a line: load KG, raw N, nosensor, sensor,\n"
    "stuck (DOUT held low for good), reset (keeps the EEPROM), reset mid-reading\n"
    "(after the 12th PD_SCK pulse of a reading), hang (the program loops with\n"
    "interrupts off), outputs, wear (EEPROM writes per byte). Each change\n"
    "of Out1..Out4 is printed as 'out N on' or 'out N off'; also printed: 'hx711 reset'\n"
    "(the HX711 restarts after a power-down) and 'watchdog reset' (after a hang:\n"
    "'watchdog reset N ms after the hang').\n";

// Example: 2.5 kg on a 10 kg cell with offset 100 gives 2.5/10 × 4194304 = 1048576, plus 100, so
// 1048676. 25 kg on the same cell gives 10485760 + 100, which clamps to 8388607.
std::int32_t countsForLoad(double kg, double capacityKg, std::int32_t offsetCounts)
{
    // Only the load part is rounded; the offset is already a whole count.
    const double counts = double(offsetCounts) + std::round(kg / capacityKg * 4194304.0);
    if (counts > 8388607.0)
        return 8388607;
    if (counts < -8388608.0)
        return -8388608;
    return std::int32_t(counts);
}

std::optional<double> parseReal(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    // errno is cleared first so that a value left over from an earlier call is not taken as
    // ERANGE.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // Text such as "1.5kg", an out-of-range "1e999" or "inf" yields nothing.
    if (errno != 0 || *end != '\0' || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int32_t> parseCounts(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // long may be wider than 32 bits, so the range is checked here as well as by errno.
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return std::int32_t(value);
}

std::optional<EmuOptions> parseEmuOptions(const std::vector<std::string> &arguments,
                                          std::string *error)
{
    EmuOptions o;
    std::optional<double> loadKg;
    std::optional<std::int32_t> raw;
    error->clear();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &name = arguments[i];
        // Advances i past the value it returns, so the loop does not see that value again as an
        // option. At the end of the list it sets the error and returns nothing.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= arguments.size()) {
                *error = name + " needs a value.";
                return std::nullopt;
            }
            return arguments[++i];
        };
        auto real = [&]() -> std::optional<double> {
            const auto text = value();
            if (!text)
                return std::nullopt;
            const auto number = parseReal(*text);
            if (!number)
                *error = name + " needs a number, not '" + *text + "'.";
            return number;
        };
        auto counts = [&]() -> std::optional<std::int32_t> {
            const auto text = value();
            if (!text)
                return std::nullopt;
            const auto number = parseCounts(*text);
            if (!number)
                *error = name + " needs a whole number, not '" + *text + "'.";
            return number;
        };

        // Help stops parsing at once and returns nothing with an empty error, even if other
        // options follow.
        if (name == "--help" || name == "-h") {
            error->clear();
            return std::nullopt;
        } else if (name == "--firmware") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            o.firmwarePath = *text;
        } else if (name == "--link") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            o.linkPath = *text;
        } else if (name == "--eeprom") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            o.eepromPath = *text;
        } else if (name == "--load-profile") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            o.loadProfilePath = *text;
        } else if (name == "--load") {
            // The assignment keeps loadKg as an optional, so the check after the loop can tell
            // that --load was given.
            if (!(loadKg = real()))
                return std::nullopt;
        } else if (name == "--cell-capacity") {
            const auto kg = real();
            if (!kg)
                return std::nullopt;
            if (*kg <= 0) {
                *error = "--cell-capacity needs a load above zero.";
                return std::nullopt;
            }
            o.cellCapacityKg = *kg;
        } else if (name == "--offset") {
            const auto n = counts();
            if (!n)
                return std::nullopt;
            o.offsetCounts = *n;
        } else if (name == "--raw") {
            if (!(raw = counts()))
                return std::nullopt;
        } else if (name == "--no-sensor") {
            o.sensor = false;
        } else if (name == "--rate") {
            const auto n = counts();
            if (!n)
                return std::nullopt;
            // Any value but 10 or 80 is rejected, including whole numbers that parse cleanly.
            if (*n != 10 && *n != 80) {
                *error = "--rate is 10 or 80 (samples a second).";
                return std::nullopt;
            }
            o.samplesPerSecond = *n;
        } else if (name == "--measure-latency") {
            o.measureLatency = true;
        } else {
            *error = "unknown option '" + name + "'.";
            return std::nullopt;
        }
    }
    if (o.firmwarePath.empty()) {
        *error = "--firmware ELF is needed.";
        return std::nullopt;
    }
    // Counts how many of the three load sources were given. With none, the load defaults to 0 kg.
    if (int(bool(loadKg)) + int(bool(raw)) + int(!o.loadProfilePath.empty()) > 1) {
        *error = "give either --load or --raw or --load-profile, not two of them.";
        return std::nullopt;
    }
    // This check waits until after the loop so that it runs only on the last --raw given.
    if (raw && (*raw < -8388608 || *raw > 8388607)) {
        *error = "--raw is a 24-bit reading: -8388608 to 8388607.";
        return std::nullopt;
    }
    // With --load-profile or no load at all, the count is that of 0 kg, which is just
    // offsetCounts: for example, 0 kg with offset 500 gives 500.
    o.rawCounts =
        raw ? *raw : countsForLoad(loadKg.value_or(0.0), o.cellCapacityKg, o.offsetCounts);
    return o;
}
