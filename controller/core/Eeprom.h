#pragma once

#include <stdint.h>

namespace controller {

// Byte access to the non-volatile store. A write may take milliseconds on the
// chip; busy() says one is still in progress, so the caller never waits for it.
class Eeprom {
public:
    virtual uint8_t read(uint16_t address) = 0;
    virtual void write(uint16_t address, uint8_t value) = 0;
    virtual bool busy() { return false; }

protected:
    ~Eeprom() = default;
};

} // namespace controller
