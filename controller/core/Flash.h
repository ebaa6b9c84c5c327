#pragma once

#include <stdint.h>

// Constant texts kept in program memory on the AVR, where anything else would
// be copied into its 2 KB of RAM at start-up; ordinary memory elsewhere.
#ifdef __AVR__
#include <avr/pgmspace.h>
#define CONTROLLER_FLASH PROGMEM
inline char flashChar(const char *at)
{
    return char(pgm_read_byte(at));
}
inline uint8_t flashByte(const uint8_t *at)
{
    return pgm_read_byte(at);
}
#else
#define CONTROLLER_FLASH
inline char flashChar(const char *at)
{
    return *at;
}
inline uint8_t flashByte(const uint8_t *at)
{
    return *at;
}
#endif
