#pragma once

#include <stdint.h>

#ifdef __AVR__
#include <avr/eeprom.h>
#endif

namespace controller {

// Byte access to the non-volatile store. A write may take milliseconds on the
// chip; busy() says one is still in progress, so the caller never waits for it.
#ifdef __AVR__
// The chip has one EEPROM, so its calls are bound here rather than through a
// table of virtual functions (smaller, and the only kind the firmware has).
class Eeprom {
public:
    uint8_t read(uint16_t address)
    {
        return eeprom_read_byte(reinterpret_cast<const uint8_t *>(address));
    }
    void write(uint16_t address, uint8_t value)
    {
        eeprom_write_byte(reinterpret_cast<uint8_t *>(address), value);
    }
    bool busy() { return !eeprom_is_ready(); }
};
#else
// Elsewhere (tests, the simulator) each host provides its own.
class Eeprom {
public:
    virtual uint8_t read(uint16_t address) = 0;
    virtual void write(uint16_t address, uint8_t value) = 0;
    virtual bool busy() { return false; }

protected:
    ~Eeprom() = default;
};
#endif

} // namespace controller
