#include "Hx711.h"

#include <avr_ioport.h>

#include <string>

namespace {

constexpr int DoutPin = 2; // PD2
constexpr int SckPin = 3;  // PD3
constexpr avr_io_addr_t PIND = 0x29, DDRD = 0x2A, PORTD = 0x2B, MCUCR = 0x55;
constexpr std::uint8_t PUD = 1 << 4;
constexpr std::uint64_t PowerDownUs = 60;
// A reading interrupted for this long is taken as abandoned by the firmware.
constexpr std::uint64_t AbandonedUs = 1000;

} // namespace

Hx711::Hx711(Board &board, int samplesPerSecond)
    : m_board(board), m_dout(avr_io_getirq(board.avr(), AVR_IOCTL_IOPORT_GETIRQ('D'), DoutPin)),
      m_sck(avr_io_getirq(board.avr(), AVR_IOCTL_IOPORT_GETIRQ('D'), SckPin)),
      m_period(Board::Frequency / std::uint32_t(samplesPerSecond)),
      // Output settling time after power-up or reset: 400 ms at 10 SPS, 50 ms at 80 SPS.
      m_settling(4 * Board::Frequency / std::uint32_t(samplesPerSecond))
{
    avr_irq_register_notify(m_sck, sckChanged, this);
    auto &pind = board.avr()->io[AVR_DATA_TO_IO(PIND)].r;
    m_pindRead = pind.c;
    m_pindParam = pind.param;
    pind.c = pindRead;
    pind.param = this;
    setDout(true);
    scheduleConversion(board.now() + m_settling);
    board.onReset([this] { afterReset(); });
}

void Hx711::setPresent(bool present)
{
    change(present, false);
}

void Hx711::setStuck()
{
    change(true, true);
}

void Hx711::change(bool present, bool stuck)
{
    // A read-out under way when the chip is fitted, removed or gets stuck ends in
    // pulses the chip no longer answers; that is no fault of the firmware's.
    m_changedUntil = m_board.now() + Board::usToCycles(AbandonedUs);
    m_present = present;
    m_stuck = stuck;
    m_ready = false;
    m_pulses = 0;
    setDout(!stuck);
}

std::uint8_t Hx711::pindRead(avr_t *avr, avr_io_addr_t addr, void *param)
{
    Hx711 *chip = static_cast<Hx711 *>(param);
    std::uint8_t value =
        chip->m_pindRead ? chip->m_pindRead(avr, addr, chip->m_pindParam) : avr->data[addr];
    constexpr std::uint8_t dout = 1 << DoutPin;
    if (!chip->m_present && !(avr->data[DDRD] & dout)) {
        const bool pulledUp = (avr->data[PORTD] & dout) && !(avr->data[MCUCR] & PUD);
        // An open input picks up whatever is near: any level, from one read to the next.
        const bool high = pulledUp || (std::rand() & 1);
        value = std::uint8_t(high ? value | dout : value & ~dout);
        avr->data[addr] = value;
    }
    return value;
}

void Hx711::scheduleConversion(avr_cycle_count_t at)
{
    m_nextConversion = at;
    const avr_cycle_count_t now = m_board.now();
    avr_cycle_timer_register(m_board.avr(), at > now ? at - now : 1, conversionDone, this);
}

avr_cycle_count_t Hx711::conversionDone(avr_t *avr, avr_cycle_count_t when, void *param)
{
    Hx711 *chip = static_cast<Hx711 *>(param);
    if (chip->m_down)
        return 0;
    const bool midReading = chip->m_pulses > 0 && chip->m_pulses < 25;
    if (midReading && avr->cycle - chip->m_lastEdge < Board::usToCycles(AbandonedUs)) {
        // Being read out: this conversion's result is not taken.
    } else {
        if (midReading)
            warnOnce("hx711-abandoned", "HX711: a reading was abandoned after " +
                                            std::to_string(chip->m_pulses) + " PD_SCK pulses");
        if (chip->m_present && !chip->m_stuck)
            chip->latch();
    }
    chip->m_nextConversion = when + chip->m_period;
    return chip->m_nextConversion;
}

void Hx711::latch()
{
    // The pulse count of the last read-out chose this conversion's input and gain.
    if (m_pulses >= 25 && m_pulses <= 27) {
        m_gain = m_pulses == 25 ? Gain::A128 : m_pulses == 26 ? Gain::B32 : Gain::A64;
        if (m_gain != Gain::A128)
            warnOnce("hx711-gain",
                     "HX711: " + std::to_string(m_pulses) + " PD_SCK pulses select " +
                         (m_gain == Gain::B32 ? "channel B, gain 32" : "channel A, gain 64") +
                         " (the scale reads channel A at gain 128: 25 pulses)");
    } else if (m_pulses > 27) {
        warnOnce("hx711-pulses", "HX711: " + std::to_string(m_pulses) +
                                     " PD_SCK pulses in one read-out (25 to 27 expected)");
    }
    if (m_source)
        m_counts = m_source();
    // Channel B has nothing connected on this board.
    const std::int32_t value = m_gain == Gain::A128  ? m_counts
                               : m_gain == Gain::A64 ? m_counts / 2
                                                     : 0;
    m_shifting = std::uint32_t(value) & 0xFFFFFF;
    m_pulses = 0;
    m_ready = true;
    setDout(false);
}

void Hx711::sckChanged(avr_irq_t *, std::uint32_t value, void *param)
{
    Hx711 *chip = static_cast<Hx711 *>(param);
    const bool high = value != 0;
    if (high == chip->m_sckHigh)
        return;
    chip->m_sckHigh = high;
    chip->m_lastEdge = chip->m_board.now();
    if (high)
        chip->risingEdge();
    else
        chip->fallingEdge();
}

void Hx711::risingEdge()
{
    m_sckRose = m_board.now();
    avr_cycle_timer_register(m_board.avr(), Board::usToCycles(PowerDownUs), poweredDown, this);
    if (m_down || !m_present || m_stuck)
        return;
    // A pulse with no reading ready is misuse, unless it is held for a power-down.
    if (!m_ready && m_pulses == 0) {
        m_idlePulse = true;
        return;
    }
    ++m_pulses;
    if (m_pulses <= 24) {
        setDout((m_shifting >> (24 - m_pulses)) & 1);
    } else {
        m_ready = false;
        m_afterAvrReset = false;
        setDout(true);
    }
}

void Hx711::fallingEdge()
{
    avr_cycle_timer_cancel(m_board.avr(), poweredDown, this);
    if (m_idlePulse && !m_down && m_board.now() > m_changedUntil)
        warnOnce("hx711-not-ready", "HX711: PD_SCK pulsed while no reading was ready (DOUT high)");
    m_idlePulse = false;
    if (!m_down)
        return;
    // Power-up: a reset that selects channel A, gain 128, then the settling time.
    m_down = false;
    m_gain = Gain::A128;
    m_pulses = 0;
    m_ready = false;
    scheduleConversion(m_board.now() + m_settling);
    if (m_restarted && m_present)
        m_restarted();
}

avr_cycle_count_t Hx711::poweredDown(avr_t *, avr_cycle_count_t, void *param)
{
    Hx711 *chip = static_cast<Hx711 *>(param);
    // After the AVR's reset a power-down is how firmware starts the chip afresh, even
    // if its PD_SCK going high began a read-out, or the reset cut one short.
    if (chip->m_pulses > 0 && chip->m_pulses < 25 && !chip->m_afterAvrReset)
        warnOnce("hx711-power-down",
                 "HX711: PD_SCK stayed high over 60 us during a reading, after pulse " +
                     std::to_string(chip->m_pulses) +
                     ": the chip powered down and the reading is lost");
    chip->m_down = true;
    chip->m_afterAvrReset = false;
    chip->m_ready = false;
    chip->m_pulses = 0;
    if (!chip->m_stuck)
        chip->setDout(true);
    avr_cycle_timer_cancel(chip->m_board.avr(), conversionDone, chip);
    return 0;
}

void Hx711::setDout(bool high)
{
    m_doutHigh = high;
    // The chip drives the pin both ways: it wins over any pull-up setting, which
    // simavr applies on every PORTD write unless told of the external driver.
    // Without the chip nothing drives it (pindRead() gives the floating level).
    avr_ioport_external_t driver{};
    driver.name = 'D';
    driver.mask = m_present ? 1 << DoutPin : 0;
    driver.value = high ? 1 << DoutPin : 0;
    avr_ioctl(m_board.avr(), AVR_IOCTL_IOPORT_SET_EXTERNAL('D'), &driver);
    avr_raise_irq(m_dout, high ? 1 : 0);
}

void Hx711::afterReset()
{
    // The AVR's reset clears its registers and simavr's timers, not the HX711.
    avr_t *avr = m_board.avr();
    m_afterAvrReset = true;
    if (m_doutHigh)
        avr->data[PIND] |= 1 << DoutPin;
    else
        avr->data[PIND] &= std::uint8_t(~(1 << DoutPin));
    if (!m_down)
        scheduleConversion(m_nextConversion > m_board.now() ? m_nextConversion
                                                            : m_board.now() + m_period);
    if (m_sckHigh) {
        const avr_cycle_count_t downAt = m_sckRose + Board::usToCycles(PowerDownUs);
        avr_cycle_timer_register(avr, downAt > m_board.now() ? downAt - m_board.now() : 1,
                                 poweredDown, this);
    }
}
