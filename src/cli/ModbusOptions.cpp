/*
 * Turns the text values of the Modbus options into server settings. Each parser returns nothing
 * and writes a message into *error when the text is bad. TCP text is split at its last colon. RTU
 * text has its parity and speed taken off the end, so a device path that holds colons stays whole.
 * The numbers all pass through wholeNumber, which accepts only short runs of digits.
 */
#include "cli/ModbusOptions.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace cli {

namespace {

// Sets the message and returns an empty optional of whatever type the caller needs, so each
// failure is a single return.
template <typename T> std::optional<T> refuse(QString *error, const QString &why)
{
    *error = why;
    return std::nullopt;
}

std::optional<int> wholeNumber(const QString &text)
{
    // At most seven digits keeps toInt well inside int range; signs, spaces and empty text fail
    // the match.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,7}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

} // namespace

std::optional<modbus::ServerSettings::Tcp> parseModbusTcp(const QString &text, QString *error)
{
    using Tcp = modbus::ServerSettings::Tcp;
    const QString usage =
        QStringLiteral(
            "--modbus-tcp takes [ADDRESS:]PORT, e.g. 1502, 0.0.0.0:502 or [::1]:502, not \"%1\".")
            .arg(text);
    Tcp tcp;
    QString portText = text;
    // The last colon comes before the port, so "[::1]:502" splits into "[::1]" and "502". Without
    // a colon the whole text is the port, and tcp.address stays as Tcp was built.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        QString address = text.left(colon);
        portText = text.mid(colon + 1);
        if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
            address = address.mid(1, address.size() - 2);
        else if (address.contains(QLatin1Char(':')))
            return refuse<Tcp>(error, usage); // IPv6 goes in brackets
        // setAddress takes only a literal IP address, so a host name is refused here.
        if (!tcp.address.setAddress(address))
            return refuse<Tcp>(
                error,
                QStringLiteral("--modbus-tcp needs an IP address, not \"%1\".").arg(address));
    }
    const auto port = wholeNumber(portText);
    // wholeNumber already refuses negatives; this catches 0 and values from 65536 up to 9999999.
    if (!port || *port < 1 || *port > 65535)
        return refuse<Tcp>(error, usage);
    tcp.port = quint16(*port);
    return tcp;
}

std::optional<modbus::ServerSettings::Rtu> parseModbusRtu(const QString &text, QString *error)
{
    using Rtu = modbus::ServerSettings::Rtu;
    Rtu rtu;
    QStringList parts = text.split(QLatin1Char(':'));
    static const QRegularExpression parityLetter(QStringLiteral("^[NEOneo]$"));
    // Parity is taken only when there are three or more parts, the last is one N, E or O letter in
    // either case, and the part before it is a number. So "/dev/ttyUSB1:19200:E" gives even
    // parity, while in "/dev/ttyUSB1:E" the E stays part of the device.
    if (parts.size() >= 3 && parityLetter.match(parts.last()).hasMatch() &&
        wholeNumber(parts[parts.size() - 2])) {
        const QChar letter = parts.takeLast().at(0).toUpper();
        rtu.parity = letter == QLatin1Char('N')   ? QSerialPort::NoParity
                     : letter == QLatin1Char('O') ? QSerialPort::OddParity
                                                  : QSerialPort::EvenParity;
    }
    // Once parity is gone, a trailing number is the speed. "/dev/ttyUSB1:19200" gives 19200, while
    // a number outside the list, such as 300, is refused rather than kept in the device.
    if (parts.size() >= 2 && wholeNumber(parts.last())) {
        static const QList<int> speeds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
        rtu.baud = parts.takeLast().toInt();
        if (!speeds.contains(rtu.baud))
            return refuse<Rtu>(error, QStringLiteral("--modbus-rtu: the speed must be one of "
                                                     "1200, 2400, 4800, 9600, 19200, 38400, "
                                                     "57600 or 115200, not %1.")
                                          .arg(rtu.baud));
    }
    // Whatever remains, colons included, is joined back as the device path; if a part was absent,
    // rtu.baud or rtu.parity keeps the value Rtu was built with.
    rtu.device = parts.join(QLatin1Char(':'));
    if (rtu.device.isEmpty())
        return refuse<Rtu>(error, QStringLiteral("--modbus-rtu takes DEVICE[:BAUD[:PARITY]], "
                                                 "e.g. /dev/ttyUSB1:19200:E."));
    const QFileInfo device(rtu.device);
    // Any existing path that is not a directory passes.
    if (!device.exists() || device.isDir())
        return refuse<Rtu>(
            error,
            QStringLiteral("--modbus-rtu: there is no serial device \"%1\".").arg(rtu.device));
    return rtu;
}

std::optional<int> parseModbusUnit(const QString &text, QString *error)
{
    const auto unit = wholeNumber(text);
    if (!unit || *unit < 1 || *unit > 247)
        return refuse<int>(error,
                           QStringLiteral("--modbus-unit must be 1 to 247, not \"%1\".").arg(text));
    return unit;
}

std::optional<modbus::WordOrder> parseWordOrder(const QString &text, QString *error)
{
    // Only these exact lowercase spellings match.
    if (text == QLatin1String("abcd"))
        return modbus::WordOrder::HighFirst;
    if (text == QLatin1String("cdab"))
        return modbus::WordOrder::LowFirst;
    return refuse<modbus::WordOrder>(
        error, QStringLiteral("--modbus-word-order is abcd or cdab, not \"%1\".").arg(text));
}

} // namespace cli
