#pragma once

#include "Board.h"
#include "EepromFile.h"
#include "EmuOptions.h"
#include "Hx711.h"
#include "PtyLink.h"
#include "UartLine.h"

#include <optional>
#include <string>

// Runs the board in step with the wall clock, so the desktop program's timers and the
// HX711's sample rate mean what they say, and moves bytes between the pseudo-terminal
// and USART0. Standard input is the control channel; output changes go to standard output.
class Runner {
public:
    Runner(Board &board, Hx711 &hx711, UartLine &line, PtyLink &pty, const EmuOptions &options,
           EepromFile *eeprom);

    // Until SIGINT or SIGTERM; the exit status.
    int exec();
    // One control command; false with *error set when it is not one.
    bool command(const std::string &line, std::string *error);

private:
    // A line on standard output for something the board did on its own.
    static void event(const char *line);
    void readControl();
    void reportOutputs();
    void saveEeprom();

    Board &m_board;
    Hx711 &m_hx711;
    UartLine &m_line;
    PtyLink &m_pty;
    EmuOptions m_options;
    EepromFile *m_eeprom;
    std::uint8_t m_outputs = 0;
    std::optional<avr_cycle_count_t> m_hungAt; // when `hang` was obeyed
    bool m_controlOpen = true;
    std::string m_controlPartial;
};
