#pragma once

#include "Board.h"
#include "Hx711.h"
#include "UartLine.h"

#include <string>

// Measures, in emulated time, how soon the firmware starts its reply: from the moment
// USART0 has received a command's CR to the moment the first reply byte is written to
// UDR0. Half the commands are timed so their CR arrives just before, as or just after a
// reading becomes ready (the firmware then clocks it in), the others at random moments.
class LatencyProbe {
public:
    LatencyProbe(Board &board, Hx711 &hx711, UartLine &line);

    // Prints the figures; the exit status is 0 when every reply began within 2 ms.
    int run(int samplesPerSecond, int trials);

private:
    struct Trial {
        bool answered = false;
        double us = 0;
        std::string reply;
    };
    Trial measure(const std::string &command);
    // Runs until sending the command now makes its CR arrive at the given moment.
    bool sendTimedFor(avr_cycle_count_t crAt, std::size_t commandLength);

    Board &m_board;
    Hx711 &m_hx711;
    UartLine &m_line;
    bool m_expecting = false;
    avr_cycle_count_t m_crAt = 0;
    avr_cycle_count_t m_replyAt = 0;
    std::string m_reply;
};
