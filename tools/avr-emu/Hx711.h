#pragma once

#include "Board.h"

#include <cstdint>
#include <functional>

// The HX711 load-cell amplifier on D2 (DOUT, driven by the chip) and D3 (PD_SCK, from
// the AVR), as its datasheet describes it: a conversion every 1/10 or 1/80 s; DOUT low
// while a reading waits; on each PD_SCK rising edge the next bit, MSB first, of a signed
// 24-bit reading; the 25th pulse pulls DOUT high again and the pulse count (25, 26, 27)
// selects channel A/128, B/32 or A/64 for the next conversion; PD_SCK high for more than
// 60 us powers the chip down, and it restarts with channel A/128 when PD_SCK goes low.
// Without the chip nothing drives D2: it floats, so it reads what the AVR's pull-up
// makes it, or at random with the pull-up off.
class Hx711 {
public:
    Hx711(Board &board, int samplesPerSecond);

    // What channel A reads at gain 128.
    void setCounts(std::int32_t counts) { m_counts = counts; }
    // Asked at each conversion instead, when set (a load that changes over time).
    void setCountsSource(std::function<std::int32_t()> source) { m_source = std::move(source); }
    std::int32_t counts() const { return m_counts; }
    // Without the chip DOUT floats (see above).
    void setPresent(bool present);
    bool present() const { return m_present; }
    // A stuck converter: DOUT held low for good, whatever PD_SCK does. Fitting the
    // chip again (setPresent(true)) mends it.
    void setStuck();
    // Called each time the chip restarts after a power-down.
    void onRestart(std::function<void()> handler) { m_restarted = std::move(handler); }
    // PD_SCK pulses into the reading being clocked out (0: none under way).
    int pulses() const { return m_pulses; }
    bool clockHigh() const { return m_sckHigh; }
    // When the next conversion ends and DOUT falls (if a sensor is there).
    avr_cycle_count_t nextConversion() const { return m_nextConversion; }

private:
    enum class Gain { A128, B32, A64 };

    static void sckChanged(avr_irq_t *irq, std::uint32_t value, void *param);
    static avr_cycle_count_t conversionDone(avr_t *avr, avr_cycle_count_t when, void *param);
    static avr_cycle_count_t poweredDown(avr_t *avr, avr_cycle_count_t when, void *param);
    void risingEdge();
    void fallingEdge();
    void latch();
    void setDout(bool high);
    void scheduleConversion(avr_cycle_count_t at);
    void afterReset();
    void change(bool present, bool stuck);
    static std::uint8_t pindRead(avr_t *avr, avr_io_addr_t addr, void *param);

    Board &m_board;
    avr_irq_t *m_dout;
    avr_irq_t *m_sck;
    avr_cycle_count_t m_period;
    avr_cycle_count_t m_settling;
    avr_cycle_count_t m_nextConversion = 0;
    avr_cycle_count_t m_lastEdge = 0;
    avr_cycle_count_t m_sckRose = 0;
    avr_cycle_count_t m_changedUntil = 0; // no misuse reported before this
    std::int32_t m_counts = 0;
    std::uint32_t m_shifting = 0; // the latched reading as 24 bits
    int m_pulses = 0;             // PD_SCK pulses since the reading was latched
    bool m_ready = false;         // a reading waits (DOUT low)
    bool m_present = true;
    bool m_stuck = false;
    std::function<void()> m_restarted;
    std::function<std::int32_t()> m_source;
    avr_io_read_t m_pindRead = nullptr;
    void *m_pindParam = nullptr;
    bool m_down = false;
    bool m_idlePulse = false;     // PD_SCK rose with no reading ready
    bool m_afterAvrReset = false; // reset since the last reading or power-down
    bool m_sckHigh = false;
    bool m_doutHigh = true;
    Gain m_gain = Gain::A128;
};
