// ATmega328P at 16 MHz: the hardware around the controller core.
//   USART0 9600 8N1      receive and send through interrupt-driven rings
//   PD2 HX711 DOUT       input with pull-up: with no HX711 fitted it reads high
//                        (never ready) rather than floating into random weights
//   PD3 HX711 PD_SCK     output
//   PD4..PD7 Out1..Out4  outputs, high = on
// The main loop never waits: each pass hands over as much of a reply as the
// send ring takes, takes at most one line's reply from what has arrived,
// clocks in a reading only once DOUT says one is ready, and writes EEPROM
// bytes only while the EEPROM is free. A pass is short however busy the line
// (a host asking faster than replies can go out is held back by the receive
// ring filling, and the lines it loses are dropped whole), so feeding the
// watchdog once a pass never starves it; a hang anywhere resets the chip, and
// a reset starts with every output off.

#include "ControllerCore.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/wdt.h>
#include <util/atomic.h>
#include <util/delay.h>

namespace {

constexpr uint8_t kDout = _BV(PD2);
constexpr uint8_t kSck = _BV(PD3);
constexpr uint8_t kOutputPins = 0xF0;

// Ring buffers: one side in an interrupt, the other in the main loop; sizes are
// powers of two and indexes single bytes, so each side's update is atomic. The
// data is volatile too, so a byte is stored before the index that hands it over.
// One slot always stays free, so the slot at head is never one still unread.
template <uint8_t Size> struct Ring {
    static_assert((Size & (Size - 1)) == 0, "size must be a power of two");
    volatile uint8_t head = 0; // written by the producer
    volatile uint8_t tail = 0; // written by the consumer
    volatile uint8_t data[Size] = {};

    bool empty() const { return head == tail; }
    bool full() const { return uint8_t(head - tail) == Size - 1; }
    uint8_t room() const { return uint8_t(Size - 1 - uint8_t(head - tail)); }
    void push(uint8_t byte)
    {
        data[head & (Size - 1)] = byte;
        head = uint8_t(head + 1);
    }
    uint8_t pop()
    {
        const uint8_t byte = data[tail & (Size - 1)];
        tail = uint8_t(tail + 1);
        return byte;
    }
};

constexpr uint8_t kReceiveRingSize = 32;
constexpr uint8_t kSendRingSize = 32; // the longest reply is 24 bytes
Ring<kReceiveRingSize> received;
// Slot n's bit: a byte was lost on the line just before the one in received's
// slot n (set by the receive interrupt while that slot is free, cleared as it
// is read). Bytes of bits, as the chip shifts a byte cheaply and a long slowly.
volatile uint8_t lostBefore[kReceiveRingSize / 8];

void markLostBefore(uint8_t slot)
{
    lostBefore[(slot / 8) % sizeof lostBefore] |= uint8_t(1u << (slot % 8));
}
Ring<kSendRingSize> toSend;
volatile uint16_t milliseconds;

controller::Eeprom chipEeprom; // bound to the chip's EEPROM (Eeprom.h)
controller::ControllerCore core;

uint16_t now()
{
    uint16_t value;
    ATOMIC_BLOCK(ATOMIC_FORCEON)
    {
        value = milliseconds;
    }
    return value;
}

// Queues as much of text as the send ring has room for; the rest, or nullptr
// once all of it is queued.
const char *sendSome(const char *text)
{
    uint8_t room = toSend.room();
    if (room == 0)
        return text;
    for (; *text && room != 0; ++text, --room)
        toSend.push(uint8_t(*text));
    // UCSR0B is beyond the bit instructions' reach: a read-modify-write the
    // sending interrupt (which clears UDRIE0) must not come between.
    ATOMIC_BLOCK(ATOMIC_FORCEON)
    {
        UCSR0B |= _BV(UDRIE0);
    }
    return *text ? text : nullptr;
}

// Hands the received bytes to the core until one ends a line with a reply;
// at most a ring's worth a pass. The reply, or nullptr.
const char *receiveSome()
{
    for (uint8_t n = 0; n < kReceiveRingSize && !received.empty(); ++n) {
        const uint8_t slot = received.tail & (kReceiveRingSize - 1);
        volatile uint8_t &bits = lostBefore[slot / 8];
        const uint8_t bit = uint8_t(1u << (slot % 8));
        bool lost;
        ATOMIC_BLOCK(ATOMIC_FORCEON)
        {
            lost = bits & bit;
            bits = uint8_t(bits & ~bit);
        }
        if (lost)
            core.byteLost();
        if (const char *reply = core.receive(received.pop(), now()))
            return reply;
    }
    return nullptr;
}

// Clocks in one reading (24 data bits, then a 25th pulse for channel A at gain
// 128). Interrupts stay on: an interrupt stretches a clock pulse by a few
// microseconds, far below the 60 us after which the HX711 powers down. False
// when DOUT stays low after the 25th pulse, i.e. it is stuck, not a reading.
bool readSensor(int32_t *raw)
{
    uint32_t bits = 0;
    for (uint8_t i = 0; i < 25; ++i) {
        PORTD |= kSck;
        _delay_us(1);
        const bool high = PIND & kDout;
        PORTD &= uint8_t(~kSck);
        _delay_us(1);
        if (i < 24)
            bits = (bits << 1) | high;
    }
    if (!(PIND & kDout))
        return false;
    if (bits & 0x800000)
        bits |= 0xFF000000;
    *raw = int32_t(bits);
    return true;
}

void setUp()
{
    PORTD = kDout; // outputs off, PD_SCK low, DOUT's pull-up on
    DDRD = kSck | kOutputPins;

    // Our own reset (the Uno resets whenever a program opens its port) may have
    // come in the middle of a read-out, leaving the HX711 part-way through a word
    // that the next read would take up. PD_SCK high for over 60 us powers it
    // down; low again restarts it afresh (channel A, gain 128).
    PORTD |= kSck;
    _delay_us(100);
    PORTD &= uint8_t(~kSck);

    constexpr uint16_t divisor = F_CPU / 16 / 9600 - 1;
    UBRR0H = uint8_t(divisor >> 8);
    UBRR0L = uint8_t(divisor);
    UCSR0A = 0;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);

    // Timer0: 1 kHz tick (16 MHz / 64 / 250).
    TCCR0A = _BV(WGM01);
    TCCR0B = _BV(CS01) | _BV(CS00);
    OCR0A = 249;
    TIMSK0 = _BV(OCIE0A);
}

} // namespace

// A byte lost to an overrun went before this one; one with a framing error, or
// with no room left, is itself lost. Either way the line it belongs to is
// damaged, which the main loop learns from the bit of the next slot.
ISR(USART_RX_vect)
{
    const uint8_t status = UCSR0A;
    const uint8_t byte = UDR0;
    const bool dropped = (status & _BV(FE0)) || received.full();
    if (dropped || (status & _BV(DOR0)))
        markLostBefore(received.head);
    if (!dropped)
        received.push(byte);
}

ISR(USART_UDRE_vect)
{
    if (toSend.empty())
        UCSR0B &= uint8_t(~_BV(UDRIE0));
    else
        UDR0 = toSend.pop();
}

ISR(TIMER0_COMPA_vect)
{
    milliseconds = uint16_t(milliseconds + 1);
}

// A watchdog reset leaves the watchdog running at its shortest period (16 ms),
// and WDE cannot be cleared while WDRF is set: stop it before the C runtime's
// start-up, which could otherwise be reset over and over. .init3 runs once the
// stack and the zero register are set up, before .data and .bss.
extern "C" __attribute__((naked, used, section(".init3"))) void stopWatchdogEarly()
{
    MCUSR = 0;
    wdt_disable();
}

int main()
{
    setUp();
    // Interrupts on before the settings are read and their limits worked
    // out, which takes milliseconds: a command that comes meanwhile (a host
    // probing a board that has just reset) waits in the receive ring rather
    // than overrunning the USART's two-byte buffer.
    sei();
    core.begin(chipEeprom);
    // A turn of the loop takes well under a millisecond, a reading's
    // read-out included; nothing in it waits for the line.
    wdt_enable(WDTO_500MS);
    // The restarted HX711 holds DOUT high until its first reading has settled;
    // a low DOUT before that is not a reading.
    bool sensorRestarted = false;
    // The part of the core's last reply not yet in the send ring: until it
    // is, the core is given nothing that could write another over it.
    const char *replyLeft = nullptr;
    for (;;) {
        wdt_reset();
        if (replyLeft)
            replyLeft = sendSome(replyLeft);
        if (!replyLeft) {
            const char *reply = core.takeLateReply();
            if (!reply)
                reply = receiveSome();
            if (reply)
                replyLeft = sendSome(reply);
        }
        const bool ready = !(PIND & kDout);
        sensorRestarted = sensorRestarted || !ready;
        int32_t raw;
        if (ready && sensorRestarted && readSensor(&raw))
            core.addReading(raw, now());
        core.service(now());
        PORTD = uint8_t((PORTD & ~kOutputPins) | (core.outputs() << 4));
    }
}
