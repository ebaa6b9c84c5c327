#pragma once

#include "Board.h"
#include "UartLine.h"

#include <string>

// Measures, in emulated time, how soon the firmware starts its reply: from the moment
// USART0 has received a command's CR to the moment the first reply byte is written to
// UDR0. Commands are sent at varied moments, so some land while the HX711 is read.
class LatencyProbe {
public:
    LatencyProbe(Board &board, UartLine &line);

    // Prints the figures; the exit status is 0 when every reply began within 2 ms.
    int run(int samplesPerSecond, int trials);

private:
    struct Trial {
        bool answered = false;
        double us = 0;
        std::string reply;
    };
    Trial measure(const std::string &command);

    Board &m_board;
    UartLine &m_line;
    bool m_expecting = false;
    avr_cycle_count_t m_crAt = 0;
    avr_cycle_count_t m_replyAt = 0;
    std::string m_reply;
};
