#pragma once

#include "Board.h"

#include <avr_uart.h>

#include <cstdint>
#include <deque>
#include <functional>

// The serial line at USART0: bytes for the AVR arrive one frame time apart, each
// readable when its stop bit ends, and are lost as on the chip when two received
// bytes are still unread (data overrun); bytes the firmware writes to UDR0 go out.
class UartLine {
public:
    // A byte at the moment it was received by the USART, or written to UDR0.
    using ByteEvent = std::function<void(std::uint8_t byte, avr_cycle_count_t at)>;

    explicit UartLine(Board &board);

    void send(const std::uint8_t *bytes, std::size_t size); // towards the AVR
    std::size_t waiting() const { return m_incoming.size(); }
    std::uint64_t overruns() const { return m_overruns; }
    // One frame on the line at the firmware's baud setting.
    avr_cycle_count_t frameCycles() const;

    void onTransmitted(ByteEvent handler) { m_transmitted = std::move(handler); }
    void onReceived(ByteEvent handler) { m_received = std::move(handler); }

private:
    static avr_cycle_count_t frameEnd(avr_t *avr, avr_cycle_count_t when, void *param);
    static void written(avr_irq_t *irq, std::uint32_t value, void *param);
    void deliver(std::uint8_t byte);

    Board &m_board;
    avr_uart_t *m_uart = nullptr;
    avr_irq_t *m_input;
    std::deque<std::uint8_t> m_incoming;
    bool m_framing = false;
    avr_cycle_count_t m_frameEndsAt = 0;
    std::uint64_t m_overruns = 0;
    ByteEvent m_transmitted;
    ByteEvent m_received;
};
