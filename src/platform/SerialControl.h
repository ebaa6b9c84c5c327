#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

namespace platform {

// Failure numbers of the serial control. 8002 and 8005 are the two the status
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

// The serial port as the window drives it: numbered ports, a settings text,
// one notification per batch of received characters, and failures reported as
// numbers. Every setter returns false on failure and leaves the number and the
// system's own text in lastFailure().
class SerialControl : public QObject {
    Q_OBJECT
public:
    static constexpr int ReceiveEvent = 2;

    struct Failure {
        int number = 0;
        QString detail; // the system's text, for a tooltip
    };

    explicit SerialControl(QObject *parent = nullptr);
    ~SerialControl() override;

    // Where port N is found: "ports/comN" when the executable's folder has a
    // ports/ folder, otherwise the platform's usual name (see SystemRules).
    static QString devicePathFor(int portNumber);

    bool setCommPort(int portNumber);
    int commPort() const { return m_commPort; }
    bool setSettings(const QString &settings);
    // Whether setSettings() would take this text.
    static bool acceptsSettings(const QString &settings);
    bool setHandshaking(int mode);
    bool portOpen() const { return m_port.isOpen(); }
    bool setPortOpen(bool open);
    // Closes the port when the port's mapping now resolves to another device
    // than the one held (a link appeared, was changed or vanished), so the next
    // open takes what the mapping names. True when it closed the port, with
    // DeviceLost and where the mapping leads now in lastFailure().
    bool closeIfRemapped();
    bool setDTREnable(bool enable);
    bool setRTSEnable(bool enable);
    void setRThreshold(int threshold) { m_rThreshold = threshold; }
    void setInputLen(int length) { m_inputLen = length; }
    bool setOutput(const QByteArray &data);
    QByteArray input();
    qint64 inBufferCount() const { return m_port.isOpen() ? m_port.bytesAvailable() : 0; }
    int commEvent() const { return m_commEvent; }

    const Failure &lastFailure() const { return m_failure; }

signals:
    void onComm();
    // The device went away; the port is already closed.
    void portLost(int number, const QString &detail);

private:
    struct LineSettings {
        qint32 baud = 9600;
        QSerialPort::Parity parity = QSerialPort::NoParity;
        QSerialPort::DataBits dataBits = QSerialPort::Data8;
        QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    };
    static bool parseSettings(const QString &text, LineSettings &out);
    bool fail(int number, const QString &detail);
    bool applyLineSettings();
    bool applyModemLine(bool (QSerialPort::*setter)(bool), bool value);
    void handleReadyRead();
    void handleError(QSerialPort::SerialPortError error);

    QSerialPort m_port;
    QString m_heldDevice; // what the mapping resolved to when the port was opened
    int m_commPort = 1;
    LineSettings m_settings;
    QSerialPort::FlowControl m_flow = QSerialPort::NoFlowControl;
    bool m_dtr = false;
    bool m_rts = false;
    int m_rThreshold = 0;
    int m_inputLen = 0;
    int m_commEvent = 0;
    Failure m_failure;
};

} // namespace platform
