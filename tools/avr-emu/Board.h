#pragma once

#include <sim_avr.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The Uno's ATmega328P at 16 MHz running the firmware, with what simavr leaves out of the
// chip and the runner needs: EEPROM writes that take their 3.4 ms, a hook for every
// reset (simavr drops all cycle timers on one), the outputs on D4..D7, EEPROM access and
// the wear of each EEPROM byte.
class Board {
public:
    static constexpr std::uint32_t Frequency = 16000000;
    static constexpr std::uint32_t EepromSize = 1024;

    Board();
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    bool load(const std::string &elfPath, std::string *error);
    avr_t *avr() const { return m_avr; }

    // Runs until emulated time has advanced by the given cycles; false once the CPU stopped.
    bool runFor(avr_cycle_count_t cycles);
    bool stopped() const;
    avr_cycle_count_t now() const { return m_avr->cycle; }
    static avr_cycle_count_t usToCycles(std::uint64_t us) { return us * (Frequency / 1000000); }
    static double cyclesToUs(avr_cycle_count_t cycles)
    {
        return double(cycles) / (Frequency / 1e6);
    }

    // A reset of the chip; the EEPROM keeps its contents.
    void reset();
    // Called after each reset, however caused (the runner's, or the watchdog's).
    void onReset(std::function<void()> handler) { m_resetHandlers.push_back(std::move(handler)); }
    // Whether the last reset was the watchdog's (as MCUSR's WDRF tells the firmware).
    bool resetByWatchdog() const { return m_resetByWatchdog; }
    // The program runs away into an endless loop with interrupts off, as a wild jump
    // would leave it: only the watchdog gets it out. The loop is put in the last word
    // of flash, which the firmware does not use.
    void hang();
    // The most erase-and-write cycles any one EEPROM byte has had, and all of them.
    int eepromMostWrites() const;
    int eepromTotalWrites() const;

    // Out1..Out4 in bits 0..3: a pin is on while it is an output driven high.
    std::uint8_t outputs() const;

    std::vector<std::uint8_t> eeprom() const;
    void setEeprom(const std::vector<std::uint8_t> &contents);

private:
    struct ResetHook {
        avr_io_t io; // first: simavr calls back with a pointer to it
        Board *board;
    };
    static void resetHook(avr_io_t *io);
    static void eecrWritten(avr_t *avr, avr_io_addr_t addr, std::uint8_t v, void *param);
    static avr_cycle_count_t eepromWriteDone(avr_t *avr, avr_cycle_count_t when, void *param);
    std::uint8_t *eepromBytes() const;

    avr_t *m_avr = nullptr;
    ResetHook m_resetHook{};
    std::vector<std::function<void()>> m_resetHandlers;
    avr_io_write_t m_eecrWrite = nullptr;
    void *m_eecrParam = nullptr;
    avr_cycle_count_t m_eepromBusyUntil = 0;
    std::vector<int> m_eepromWrites = std::vector<int>(EepromSize, 0);
    bool m_resetByWatchdog = false;
};

// Warnings about the firmware's use of the hardware, on standard error; each kind is
// shown a few times, then counted silently.
void warnOnce(const char *kind, const std::string &text);
