#include "Board.h"

#include <avr_eeprom.h>
#include <avr_uart.h>
#include <avr_watchdog.h>
#include <sim_elf.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>

namespace {

// ATmega328P data-space addresses and bits.
constexpr avr_io_addr_t DDRD = 0x2A, PORTD = 0x2B, EECR = 0x3F, EEARL = 0x41, EEARH = 0x42;
constexpr std::uint8_t EEPE = 1 << 1, EEMPE = 1 << 2, EERE = 1 << 0;
// An EEPROM byte takes about 3.4 ms to write (datasheet, table "EEPROM Programming Time").
constexpr std::uint64_t EepromWriteUs = 3400;

// simavr's own messages go to standard error, so standard output carries only ours.
void logToStderr(avr_t *, const int level, const char *format, va_list ap)
{
    if (level > LOG_WARNING)
        return;
    std::fputs("kivora-avr-emu: simavr: ", stderr);
    std::vfprintf(stderr, format, ap);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// simavr keeps its IRQ tables and notifier hooks for the life of the process.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:avr_init_irq\nleak:avr_irq_register_notify\nleak:avr_extint_irq_notify\n";
}
#endif

void warnOnce(const char *kind, const std::string &text)
{
    static std::map<std::string, int> shown;
    const int n = ++shown[kind];
    if (n <= 3)
        std::fprintf(stderr, "kivora-avr-emu: %s%s\n", text.c_str(),
                     n == 3 ? " (further ones not shown)" : "");
}

Board::Board()
{
    avr_global_logger_set(logToStderr);
}

Board::~Board()
{
    if (m_avr) {
        avr_terminate(m_avr);
        std::free(m_avr);
    }
}

bool Board::load(const std::string &elfPath, std::string *error)
{
    elf_firmware_t firmware{};
    if (elf_read_firmware(elfPath.c_str(), &firmware) != 0 || firmware.flashsize == 0) {
        *error = "cannot read the firmware " + elfPath + " (not an AVR ELF file?)";
        return false;
    }
    if (firmware.mmcu[0] && std::strcmp(firmware.mmcu, "atmega328p") != 0)
        std::fprintf(stderr,
                     "kivora-avr-emu: the firmware names the chip %s; running it on an "
                     "atmega328p\n",
                     firmware.mmcu);
    m_avr = avr_make_mcu_by_name("atmega328p");
    if (!m_avr) {
        *error = "this simavr has no atmega328p";
        return false;
    }
    avr_init(m_avr);
    m_avr->frequency = Frequency;
    m_avr->log = LOG_WARNING;
    // The sleep instruction skips ahead to the next event; pacing against the wall
    // clock is the runner's business, not a usleep() per sleep.
    m_avr->sleep = [](avr_t *, avr_cycle_count_t) {};

    bool loaded = firmware.flashbase + firmware.flashsize <= m_avr->flashend + 1;
    if (loaded) {
        avr_loadcode(m_avr, firmware.flash, firmware.flashsize, firmware.flashbase);
        m_avr->codeend = firmware.flashsize + firmware.flashbase - firmware.datasize;
        if (firmware.eeprom && firmware.eesize > 0 && firmware.eesize <= EepromSize)
            std::memcpy(eepromBytes(), firmware.eeprom, firmware.eesize);
    } else {
        *error = "the firmware does not fit the atmega328p's flash";
    }
    std::free(firmware.flash);
    std::free(firmware.eeprom);
    std::free(firmware.fuse);
    std::free(firmware.lockbits);
#if ELF_SYMBOLS
    for (std::uint32_t i = 0; i < firmware.symbolcount; ++i)
        std::free(firmware.symbol[i]);
    std::free(firmware.symbol);
#endif
    if (!loaded)
        return false;

    // The UART's debugging aids would print the firmware's output and usleep() on polls.
    std::uint32_t uartFlags = 0;
    avr_ioctl(m_avr, AVR_IOCTL_UART_SET_FLAGS('0'), &uartFlags);

    m_resetHook.io.kind = "kivora-reset-hook";
    m_resetHook.io.reset = resetHook;
    m_resetHook.board = this;
    avr_register_io(m_avr, &m_resetHook.io);

    auto &eecr = m_avr->io[AVR_DATA_TO_IO(EECR)].w;
    m_eecrWrite = eecr.c;
    m_eecrParam = eecr.param;
    eecr.c = eecrWritten;
    eecr.param = this;
    return true;
}

bool Board::runFor(avr_cycle_count_t cycles)
{
    const avr_cycle_count_t until = m_avr->cycle + cycles;
    while (m_avr->cycle < until) {
        const int state = avr_run(m_avr);
        if (state == cpu_Done || state == cpu_Crashed)
            return false;
    }
    return true;
}

bool Board::stopped() const
{
    return m_avr->state == cpu_Done || m_avr->state == cpu_Crashed;
}

void Board::reset()
{
    avr_reset(m_avr);
}

void Board::hang()
{
    // rjmp .-2, little-endian
    const std::uint32_t at = m_avr->flashend - 1;
    m_avr->flash[at] = 0xFF;
    m_avr->flash[at + 1] = 0xCF;
    m_avr->pc = at;
    m_avr->sreg[S_I] = 0;
}

void Board::resetHook(avr_io_t *io)
{
    Board *board = reinterpret_cast<ResetHook *>(io)->board;
    board->m_eepromBusyUntil = 0;
    // simavr resets its parts newest first, so the watchdog has not yet forgotten
    // that it caused this one.
    board->m_resetByWatchdog = false;
    for (avr_io_t *part = board->m_avr->io_port; part; part = part->next) {
        if (std::strcmp(part->kind, "watchdog") == 0)
            board->m_resetByWatchdog = reinterpret_cast<avr_watchdog_t *>(part)->reset_context.wdrf;
    }
    for (const auto &handler : board->m_resetHandlers)
        handler();
}

std::uint8_t Board::outputs() const
{
    const std::uint8_t driven = m_avr->data[DDRD] & m_avr->data[PORTD];
    return std::uint8_t(driven >> 4);
}

std::uint8_t *Board::eepromBytes() const
{
    avr_eeprom_desc_t desc{};
    desc.ee = nullptr; // asks for simavr's own buffer
    desc.offset = 0;
    desc.size = 0;
    avr_ioctl(m_avr, AVR_IOCTL_EEPROM_GET, &desc);
    return desc.ee;
}

std::vector<std::uint8_t> Board::eeprom() const
{
    const std::uint8_t *bytes = eepromBytes();
    return std::vector<std::uint8_t>(bytes, bytes + EepromSize);
}

void Board::setEeprom(const std::vector<std::uint8_t> &contents)
{
    std::memcpy(eepromBytes(), contents.data(), std::min<std::size_t>(contents.size(), EepromSize));
}

// simavr writes an EEPROM byte at once and clears EEPE at once; the chip keeps EEPE set
// for the 3.4 ms the write takes, and firmware that waits on it must wait that long.
void Board::eecrWritten(avr_t *avr, avr_io_addr_t addr, std::uint8_t v, void *param)
{
    Board *board = static_cast<Board *>(param);
    const bool busy = board->m_eepromBusyUntil > avr->cycle;
    const bool writing = (avr->data[EECR] & EEMPE) && (v & EEPE);
    if (busy && (writing || (v & EERE))) {
        warnOnce("eeprom-busy", "EEPROM accessed while a write was still in progress "
                                "(the chip ignores that; wait for EEPE to clear)");
        v &= std::uint8_t(~(EEPE | EERE));
    }
    board->m_eecrWrite(avr, addr, v, board->m_eecrParam);
    if (writing && !busy) {
        const unsigned address = (avr->data[EEARH] << 8 | avr->data[EEARL]) % EepromSize;
        ++board->m_eepromWrites[address];
        board->m_eepromBusyUntil = avr->cycle + usToCycles(EepromWriteUs);
        avr_cycle_timer_register(avr, usToCycles(EepromWriteUs), eepromWriteDone, board);
    }
    if (board->m_eepromBusyUntil > avr->cycle)
        avr->data[EECR] |= EEPE;
}

int Board::eepromMostWrites() const
{
    return *std::max_element(m_eepromWrites.begin(), m_eepromWrites.end());
}

int Board::eepromTotalWrites() const
{
    return std::accumulate(m_eepromWrites.begin(), m_eepromWrites.end(), 0);
}

avr_cycle_count_t Board::eepromWriteDone(avr_t *avr, avr_cycle_count_t, void *)
{
    avr->data[EECR] &= std::uint8_t(~EEPE);
    return 0;
}
