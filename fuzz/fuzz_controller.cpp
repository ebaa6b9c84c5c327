// The controller core on arbitrary input: received bytes mixed with readings,
// time passing and power cuts. It never crashes, every reply is one
// well-formed line, and the set values stay in their ranges.
#include "ControllerCore.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Bytes 0xF0..0xF4 in the input are events, the rest are received as they are.
enum Event : uint8_t { Reading = 0xF0, Wait = 0xF1, PowerCut = 0xF2, Settle = 0xF3, Lost = 0xF4 };

// Stands in for the EEPROM, starting erased at 0xFF. While writesLeft is -1, decrementing only
// takes it further below zero, so every write lands. Set to n, the first n - 1 writes land, the
// n-th stores the complement of its byte as a torn write, and all later writes are dropped. For
// example, 2 stores one byte whole, one byte inverted, then nothing; 0 drops every write.
class FuzzEeprom : public controller::Eeprom {
public:
    FuzzEeprom() { std::memset(bytes, 0xFF, sizeof bytes); }
    uint8_t read(uint16_t address) override { return bytes[check(address)]; }
    void write(uint16_t address, uint8_t value) override
    {
        if (writesLeft == 0)
            return;
        if (--writesLeft == 0)
            value = uint8_t(~value);
        bytes[check(address)] = value;
    }
    // Aborts on any address past kSlotCount × kSlotSize (16 × 64 = 1024), which is also the size
    // of bytes.
    static uint16_t check(uint16_t address)
    {
        using Store = controller::SettingsStore;
        if (address >= Store::kSlotCount * Store::kSlotSize)
            std::abort();
        return address;
    }
    uint8_t bytes[1024];
    int writesLeft = -1;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A reply must be one line of at least four characters ending in CR LF with no other CR or LF.
// "OK" and "ERR: " replies pass as they are; the others are checked by their prefix.
void checkReply(const char *reply, const controller::ControllerCore &core)
{
    const size_t length = std::strlen(reply);
    if (length < 4 || std::strcmp(reply + length - 2, "\r\n") != 0)
        std::abort();
    const char *end = reply + length - 2;
    for (const char *p = reply; p < end; ++p) {
        if (*p == '\r' || *p == '\n')
            std::abort();
    }
    if (std::strcmp(reply, "OK\r\n") == 0 || std::strncmp(reply, "ERR: ", 5) == 0)
        return;
    using Range = controller::ControllerCore::Range;
    if (std::strncmp(reply, "ST01=", 5) == 0) {
        const Range range = core.range();
        // The third status letter must agree with range(), for example 'O' when over. 'S' (stable)
        // is refused while the scale is over range or has no sensor.
        const char rangeLetter = range == Range::Over       ? 'O'
                                 : range == Range::Under    ? 'U'
                                 : range == Range::NoSensor ? 'E'
                                                            : '-';
        if (end - reply != 8 || (reply[5] != 'S' && reply[5] != 'M') ||
            (reply[6] != 'Z' && reply[6] != '-') || reply[7] != rangeLetter ||
            (reply[5] == 'S' && (range == Range::Over || range == Range::NoSensor)))
            std::abort();
        return;
    }
    if (std::strncmp(reply, "PV01=", 5) == 0) {
        // Never a weight out of range, or from a saturated converter.
        if (core.range() == Range::Over || core.range() == Range::NoSensor)
            std::abort();
        // -?digits[.digits], with as many decimals as the division has
        const controller::Decimal d = core.settings().division();
        // The decimals follow the division's exponent: exponent -3 gives 3, as in "12.345". At
        // least one digit must come before the point, and exactly that many after it, so end -
        // point is decimals + 1.
        const long decimals = d.exponent < 0 ? -d.exponent : 0;
        const char *p = reply + 5 + (reply[5] == '-');
        const char *point = std::strchr(p, '.');
        if (decimals == 0 ? point != nullptr
                          : (!point || point == p || end - point != decimals + 1))
            std::abort();
        if (!point)
            point = end;
        for (const char *q = p; q < end; ++q) {
            if (q != point && !isDigit(*q))
                std::abort();
        }
        return;
    }
    // Any other reply must be SV01..SV08 followed by '='.
    if (std::strncmp(reply, "SV0", 3) != 0 || reply[3] < '1' || reply[3] > '8' || reply[4] != '=')
        std::abort();
    // The value shown reads back as exactly the value held.
    controller::Decimal shown;
    if (!controller::parseDecimal(reply + 5, uint8_t(end - reply - 5), &shown))
        std::abort();
    const uint8_t index = uint8_t(reply[3] - '1');
    const controller::Settings &s = core.settings();
    // SV01 and SV08 are compared as small integers, SV07 against the division's decimal, and
    // SV02..SV06 against real(index) exactly.
    const bool held = index == 0   ? shown.toSmallInteger() == s.capacityKg
                      : index == 6 ? shown == s.division()
                      : index == 7 ? shown.toSmallInteger() == s.motionBand
                                   : shown == s.real(index);
    if (!held)
        std::abort();
}

// Checked after every step: SV01 in 1..32767, a positive finite calibration, finite non-negative
// setpoints, outputs only in bits 0..3 and all off while over range or without a sensor, and SV07
// and SV08 in their ranges.
void checkSettings(const controller::ControllerCore &core)
{
    const controller::Settings &s = core.settings();
    if (s.capacityKg < 1 || s.capacityKg > 32767)
        std::abort();
    const auto value = [&](uint8_t i) {
        return s.real(i).mantissa * std::pow(10.0, s.real(i).exponent);
    };
    const double calibration = value(1);
    if (!(calibration > 0) || !std::isfinite(calibration))
        std::abort();
    for (uint8_t i = 2; i <= 5; ++i) {
        const double setpoint = value(i);
        if (!(setpoint >= 0) || !std::isfinite(setpoint))
            std::abort();
    }
    using Range = controller::ControllerCore::Range;
    if (core.outputs() > 0x0F ||
        ((core.range() == Range::NoSensor || core.range() == Range::Over) && core.outputs() != 0))
        std::abort();
    if (s.divisionStep >= controller::Settings::kDivisionSteps || s.motionBand < 1 ||
        s.motionBand > controller::Settings::kMotionBandMax)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzEeprom eeprom;
    controller::ControllerCore core;
    core.begin(eeprom);
    uint16_t now = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        // Three operand bytes, high first, are sign-extended from 24 bits: 0xFFFFFF gives -1,
        // 0x800000 gives -8388608.
        if (byte == Reading && i + 3 < size) {
            int32_t raw =
                int32_t(uint32_t(data[i + 1]) << 16 | uint32_t(data[i + 2]) << 8 | data[i + 3]);
            if (raw & 0x800000)
                raw -= 0x1000000;
            core.addReading(raw, now);
            i += 3;
        } else if (byte == Wait && i + 1 < size) {
            // Advances the clock by the operand × 10 ms, up to 2550 ms, wrapping at 16 bits.
            now = uint16_t(now + data[++i] * 10);
        } else if (byte == PowerCut && i + 1 < size) {
            // Lets the next operand-many EEPROM writes happen while service() runs 300 times to
            // move any save along. The core is then rebuilt and reloaded as after a reset, so
            // whatever the cut left must still load as valid settings.
            eeprom.writesLeft = data[++i];
            for (int n = 0; n < 300; ++n)
                core.service(now);
            eeprom.writesLeft = -1;
            core = controller::ControllerCore();
            core.begin(eeprom);
        } else if (byte == Lost) {
            core.byteLost();
        } else if (byte == Settle) {
            for (int n = 0; n < 300; ++n)
                core.service(now);
        } else if (const char *reply = core.receive(byte, now)) {
            // A reply may only come at the CR that ends a line.
            if (byte != '\r')
                std::abort();
            checkReply(reply, core);
        }
        core.service(now);
        if (const char *late = core.takeLateReply())
            checkReply(late, core);
        checkSettings(core);
    }
    return 0;
}
