#include "UartLine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr std::uint32_t LineBaud = 9600;
constexpr std::size_t MaxWaiting = 64 * 1024;

} // namespace

UartLine::UartLine(Board &board)
    : m_board(board),
      m_input(avr_io_getirq(board.avr(), AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT))
{
    for (avr_io_t *io = board.avr()->io_port; io; io = io->next) {
        if (io->kind && std::strcmp(io->kind, "uart") == 0 &&
            reinterpret_cast<avr_uart_t *>(io)->name == '0')
            m_uart = reinterpret_cast<avr_uart_t *>(io);
    }
    avr_irq_register_notify(avr_io_getirq(board.avr(), AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            written, this);
    board.onReset([this] {
        // simavr dropped the frame timer; bytes on the wire keep coming.
        if (m_framing) {
            const avr_cycle_count_t now = m_board.now();
            avr_cycle_timer_register(m_board.avr(), m_frameEndsAt > now ? m_frameEndsAt - now : 1,
                                     frameEnd, this);
        }
    });
}

// simavr's frame time for the firmware's UBRR0 setting (it counts 11 bits a frame).
avr_cycle_count_t UartLine::frameCycles() const
{
    return m_uart->cycles_per_byte;
}

void UartLine::send(const std::uint8_t *bytes, std::size_t size)
{
    // A sender far ahead of the line would have been held back by its own driver.
    size = std::min(size, MaxWaiting - std::min(MaxWaiting, m_incoming.size()));
    m_incoming.insert(m_incoming.end(), bytes, bytes + size);
    if (!m_framing && !m_incoming.empty()) {
        m_framing = true;
        m_frameEndsAt = m_board.now() + frameCycles();
        avr_cycle_timer_register(m_board.avr(), frameCycles(), frameEnd, this);
    }
}

avr_cycle_count_t UartLine::frameEnd(avr_t *, avr_cycle_count_t when, void *param)
{
    UartLine *line = static_cast<UartLine *>(param);
    const std::uint8_t byte = line->m_incoming.front();
    line->m_incoming.pop_front();
    line->deliver(byte);
    if (line->m_incoming.empty()) {
        line->m_framing = false;
        return 0;
    }
    line->m_frameEndsAt = when + line->frameCycles();
    return line->m_frameEndsAt;
}

void UartLine::deliver(std::uint8_t byte)
{
    avr_t *avr = m_board.avr();
    avr_uart_t *u = m_uart;
    if (!avr_regbit_get(avr, u->rxen))
        return; // the receiver is off: the byte passes unseen, as on the chip
    const double baud = double(Board::Frequency) * 11.0 / double(frameCycles());
    if (std::fabs(baud - LineBaud) > LineBaud * 0.03)
        warnOnce("uart-baud", "USART0 runs at " + std::to_string(int(baud)) +
                                  " baud; the line runs at 9600: the bytes would arrive garbled");
    const unsigned unread =
        (u->input.write + uart_fifo_fifo_size - u->input.read) & (uart_fifo_fifo_size - 1);
    if (unread >= 2) {
        // The receive buffer holds two bytes; the third one is lost (DOR0).
        ++m_overruns;
        avr_regbit_setto(avr, u->dor, 1);
        warnOnce("uart-overrun", "USART0 data overrun: the firmware left two received bytes "
                                 "unread for a frame time and a third one was lost");
        return;
    }
    const bool alreadyRaised = avr_regbit_get(avr, u->rxc.raised);
    avr_raise_irq(m_input, byte);
    // simavr would show the byte one frame time after it was handed over; it has been
    // on the wire for that frame already, so it is readable now, as RXC0 rises.
    if (!alreadyRaised) {
        u->rxc_raise_time = avr->cycle;
        u->rx_cnt = 0;
    }
    avr_raise_interrupt(avr, &u->rxc);
    if (m_received)
        m_received(byte, avr->cycle);
}

void UartLine::written(avr_irq_t *, std::uint32_t value, void *param)
{
    UartLine *line = static_cast<UartLine *>(param);
    if (line->m_transmitted)
        line->m_transmitted(std::uint8_t(value), line->m_board.now());
}
