#pragma once

#include "modbus/RegisterMap.h"

#include <QHostAddress>
#include <QSerialPort>
#include <QString>
#include <optional>

namespace modbus {

// Where the Modbus servers listen and how they answer, from the command line.
struct ServerSettings {
    struct Tcp {
        QHostAddress address{QHostAddress::LocalHost};
        quint16 port = 502;
    };
    struct Rtu {
        QString device;
        int baud = 19200;
        QSerialPort::Parity parity = QSerialPort::EvenParity; // Modbus's default line
    };

    std::optional<Tcp> tcp;
    std::optional<Rtu> rtu;
    int unit = 1;
    WordOrder wordOrder = WordOrder::HighFirst;
    bool readOnly = false;
};

} // namespace modbus
