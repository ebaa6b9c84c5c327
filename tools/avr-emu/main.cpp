/*
 * Parses the options, loads the firmware into a board, and builds the HX711 and USART0 models
 * around it. It then chooses between two runs: a latency measurement of 20 trials, or a live
 * session over a pseudo-terminal driven by the Runner. An EEPROM file, when given, is loaded into
 * the board, or created from the board's contents at start. A setup failure prints one message on
 * standard error and returns 1; option errors return 2.
 */
#include "Board.h"
#include "EepromFile.h"
#include "EmuOptions.h"
#include "Hx711.h"
#include "LatencyProbe.h"
#include "LoadProfile.h"
#include "PtyLink.h"
#include "Runner.h"
#include "UartLine.h"

#include <cstdio>
#include <memory>
#include <sys/stat.h>

int main(int argc, char *argv[])
{
    std::string error;
    const auto options = parseEmuOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        // No options and no error means help was asked for: usage goes to standard output with
        // status 0.
        if (error.empty()) {
            std::fputs(EmuUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "kivora-avr-emu: %s\nTry 'kivora-avr-emu --help'.\n", error.c_str());
        return 2;
    }
    struct stat info {};
    // Checked before loading, so a missing or non-regular path gets its own message.
    if (::stat(options->firmwarePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "kivora-avr-emu: no firmware file at %s\n",
                     options->firmwarePath.c_str());
        return 1;
    }

    Board board;
    if (!board.load(options->firmwarePath, &error)) {
        std::fprintf(stderr, "kivora-avr-emu: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<EepromFile> eeprom;
    if (!options->eepromPath.empty()) {
        eeprom = std::make_unique<EepromFile>(options->eepromPath, Board::EepromSize);
        const auto contents = eeprom->load(&error);
        // load reports failure through error; an empty result with no error means there is no file
        // yet.
        if (!error.empty()) {
            std::fprintf(stderr, "kivora-avr-emu: %s\n", error.c_str());
            return 1;
        }
        if (contents)
            board.setEeprom(*contents);
        else if (!eeprom->save(board.eeprom(), &error)) { // a path that cannot be written fails now
            std::fprintf(stderr, "kivora-avr-emu: %s\n", error.c_str());
            return 1;
        }
    }
    LoadProfile profile;
    if (!options->loadProfilePath.empty() && !profile.load(options->loadProfilePath, &error)) {
        std::fprintf(stderr, "kivora-avr-emu: --load-profile: %s\n", error.c_str());
        return 1;
    }
    Hx711 hx711(board, options->samplesPerSecond);
    // The starting reading and sensor presence are set before the UART model is built and before
    // either run starts.
    hx711.setCounts(options->rawCounts);
    hx711.setPresent(options->sensor);
    UartLine line(board);

    // The latency probe returns before any pseudo-terminal is opened.
    if (options->measureLatency) {
        LatencyProbe probe(board, hx711, line);
        return probe.run(options->samplesPerSecond, 20);
    }

    PtyLink pty;
    if (!pty.open(&error) ||
        (!options->linkPath.empty() && !pty.linkAt(options->linkPath, &error))) {
        std::fprintf(stderr, "kivora-avr-emu: %s\n", error.c_str());
        return 1;
    }
    // The device path is the first line on standard output, flushed at once, so a program reading
    // it can open the port before any event lines follow.
    std::printf("%s\n", pty.devicePath().c_str());
    std::fflush(stdout);
    if (!options->loadProfilePath.empty()) {
        const avr_cycle_count_t start = board.now();
        // The profile is sampled by emulated seconds since this point, not by wall time. profile
        // and options are captured by reference; they live in main, so they outlive the runner.
        hx711.setCountsSource([&, start] {
            const double seconds = Board::cyclesToUs(board.now() - start) / 1e6;
            return countsForLoad(profile.sample(seconds), options->cellCapacityKg,
                                 options->offsetCounts);
        });
    }
    // eeprom.get() is null when no EEPROM path was given, and Runner then skips saving.
    Runner runner(board, hx711, line, pty, *options, eeprom.get());
    return runner.exec();
}
