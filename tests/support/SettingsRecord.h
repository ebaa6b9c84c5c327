#pragma once

#include "Settings.h"

#include <QByteArray>

// One copy of the settings as firmware before the division (SV07) kept it in its
// EEPROM: marker 0x4B, the sequence number and the settings as laid out in memory up
// to the capacity, then a CRC-16 over them, all little-endian. The earliest firmware
// kept two such copies, at 0 and 64.
inline QByteArray settingsRecord(uint16_t sequence, const controller::Settings &settings)
{
    QByteArray bytes;
    bytes += char(0x4B);
    bytes += char(sequence & 0xFF);
    bytes += char(sequence >> 8);
    bytes +=
        QByteArray(reinterpret_cast<const char *>(&settings), controller::Settings::kFirstFormSize);
    const uint16_t crc = controller::crc16(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                           uint8_t(bytes.size()));
    bytes += char(crc & 0xFF);
    bytes += char(crc >> 8);
    return bytes;
}
