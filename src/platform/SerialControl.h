#pragma once

#include "platform/LineAssembler.h"
#include "platform/SerialDevices.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <optional>

namespace platform {

// Failure numbers of the serial port. 8002 and 8005 are the two the status
// line names; the others are shown by number, with the system's text beside.
namespace SerialFailure {
constexpr int InvalidSettings = 380;   // settings text is not "<baud>,<parity>,<bits>,<stop>"
constexpr int InvalidPort = 8002;      // number outside 1..255, or no device there
constexpr int PortInUse = 8005;        // another program holds the port
constexpr int PermissionDenied = 8010; // the user may not open the device
constexpr int PortNotOpen = 8012;      // sending on a closed port
constexpr int SettingsRefused = 8015;  // the device refused baud rate or framing
constexpr int DeviceLost = 8020;       // read or resource error: the device went away
constexpr int WriteFailed = 8021;      // the device refused the data
constexpr int OpenFailed = 8099;       // any other failure to open
} // namespace SerialFailure

// Why the port failed: its number and the system's own text, for a tooltip.
struct PortFailure {
    int number = 0;
    QString detail;
};

// Baud rate and framing of a serial line.
struct LineSettings {
    qint32 baud = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;

    // "<baud>,<parity>,<bits>,<stop>", such as "9600,N,8,1"; empty when the
    // text is not of that form or the baud rate is not above zero.
    static std::optional<LineSettings> fromText(const QString &text);
    // The controller's line at the baud rate the settings file keeps as text:
    // no parity, 8 data bits, 1 stop bit, no flow control.
    static std::optional<LineSettings> forBaud(const QString &baud);
};

// The serial port, by number, as the program uses it: opened with its line
// settings and DTR and RTS inactive, written to a command at a time, read as
// the controller's CR-terminated lines. Calls that fail return false and leave
// the reason in lastFailure().
class SerialControl : public QObject {
    Q_OBJECT
public:
    explicit SerialControl(QObject *parent = nullptr);
    ~SerialControl() override;

    // Opens port N (1 is the first) with these settings.
    bool open(int portNumber, const LineSettings &settings);
    // New settings for the open port, at once.
    bool applySettings(const LineSettings &settings);
    void close();
    bool isOpen() const { return m_port.isOpen(); }
    int portNumber() const { return m_portNumber; }

    // Closes the port when the port's mapping now resolves to another device
    // than the one held (a link appeared, was changed or vanished), so the next
    // open takes what the mapping names. True when it closed the port, with
    // DeviceLost and where the mapping leads now in lastFailure().
    bool closeIfRemapped();

    // Hands the bytes to the device. False when the port is not open, no longer
    // leads where it did, or the device refused them or went away meanwhile.
    bool write(const QByteArray &data);

    const PortFailure &lastFailure() const { return m_failure; }
    // The line being received: it outlives closing and reopening the port.
    const LineAssembler &rxLine() const { return m_rxLine; }

signals:
    // A complete line from the device, without its CR; never empty.
    void lineReceived(const QString &line);
    // The port was closed because the device went away, refused data or is
    // no longer the one the mapping names. Always delivered from the event
    // loop, never from inside a call to this object, and only while the port
    // has not been opened again since. A write() that fails this way also
    // returns false; closeIfRemapped() tells its caller alone.
    void lost(const platform::PortFailure &failure);

private:
    bool fail(int number, const QString &detail);
    bool failWrite(const QString &detail); // closes, says why, and tells of the loss
    bool applyModemLine(bool (QSerialPort::*setter)(bool), bool value);
    void readLines();
    void handleError(QSerialPort::SerialPortError error);
    void tellLost();

    QSerialPort m_port;
    QString m_heldDevice;        // what the mapping resolved to when the port was opened
    MappingStamp m_mappingStamp; // of what that was decided by
    int m_portNumber = 0;
    quint64 m_openCount = 0; // tells a loss from an earlier opening apart
    PortFailure m_failure;
    LineAssembler m_rxLine;
};

} // namespace platform
