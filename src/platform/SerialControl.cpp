#include "platform/SerialControl.h"

#include "platform/DataLocation.h"
#include "platform/SerialDevices.h"
#include "platform/SystemRules.h"

#include <QRegularExpression>

namespace platform {

SerialControl::SerialControl(QObject *parent) : QObject(parent)
{
    connect(&m_port, &QSerialPort::readyRead, this, &SerialControl::handleReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialControl::handleError);
}

SerialControl::~SerialControl() = default;

QString SerialControl::devicePathFor(int portNumber)
{
    return devicePathForPort(portNumber);
}

bool SerialControl::fail(int number, const QString &detail)
{
    m_failure = {number, detail};
    return false;
}

bool SerialControl::setCommPort(int portNumber)
{
    if (!isValidPortNumber(portNumber))
        return fail(SerialFailure::InvalidPort,
                    tr("Port number %1 is outside 1 to 255").arg(portNumber));
    if (m_port.isOpen())
        return fail(SerialFailure::PortInUse, tr("The port is open"));
    m_commPort = portNumber;
    return true;
}

bool SerialControl::parseSettings(const QString &text, LineSettings &out)
{
    static const QRegularExpression form(QStringLiteral(
        "^\\s*(\\d{1,9})\\s*,\\s*([nNeEoOmMsS])\\s*,\\s*([5-8])\\s*,\\s*(1|1\\.5|2)\\s*$"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return false;
    const qint32 baud = match.captured(1).toInt();
    if (baud <= 0)
        return false;
    out.baud = baud;
    switch (match.captured(2).at(0).toLower().toLatin1()) {
    case 'e':
        out.parity = QSerialPort::EvenParity;
        break;
    case 'o':
        out.parity = QSerialPort::OddParity;
        break;
    case 'm':
        out.parity = QSerialPort::MarkParity;
        break;
    case 's':
        out.parity = QSerialPort::SpaceParity;
        break;
    default:
        out.parity = QSerialPort::NoParity;
    }
    out.dataBits = static_cast<QSerialPort::DataBits>(match.captured(3).toInt());
    const QString stop = match.captured(4);
    out.stopBits = stop == QLatin1String("2")     ? QSerialPort::TwoStop
                   : stop == QLatin1String("1.5") ? QSerialPort::OneAndHalfStop
                                                  : QSerialPort::OneStop;
    return true;
}

bool SerialControl::acceptsSettings(const QString &settings)
{
    LineSettings parsed;
    return parseSettings(settings, parsed);
}

bool SerialControl::setSettings(const QString &settings)
{
    LineSettings parsed;
    if (!parseSettings(settings, parsed))
        return fail(SerialFailure::InvalidSettings, tr("Invalid settings \"%1\"").arg(settings));
    m_settings = parsed;
    return !m_port.isOpen() || applyLineSettings();
}

bool SerialControl::applyLineSettings()
{
    const bool ok = m_port.setBaudRate(m_settings.baud) && m_port.setParity(m_settings.parity) &&
                    m_port.setDataBits(m_settings.dataBits) &&
                    m_port.setStopBits(m_settings.stopBits) && m_port.setFlowControl(m_flow);
    if (ok)
        return true;
    const QString detail = m_port.errorString();
    m_port.clearError();
    return fail(SerialFailure::SettingsRefused, detail);
}

bool SerialControl::setHandshaking(int mode)
{
    switch (mode) {
    case 0:
        m_flow = QSerialPort::NoFlowControl;
        break;
    case 1:
        m_flow = QSerialPort::SoftwareControl;
        break;
    case 2:
        m_flow = QSerialPort::HardwareControl;
        break;
    default:
        return fail(SerialFailure::InvalidSettings, tr("Invalid handshaking %1").arg(mode));
    }
    return !m_port.isOpen() || applyLineSettings();
}

bool SerialControl::setPortOpen(bool open)
{
    if (!open) {
        m_port.close();
        return true;
    }
    if (m_port.isOpen())
        return fail(SerialFailure::PortInUse, tr("The port is already open"));

    const PortMapping mapping = resolvePort(m_commPort, devicePathFor(m_commPort));
    if (mapping.device.isEmpty())
        return fail(SerialFailure::InvalidPort,
                    describeOpenFailure(mapping, {}, findSerialDevices()));
    // Open the device itself, so the lock file is the one other programs use for it.
    const QString &device = mapping.device;
    m_port.setPortName(device);
    m_port.setBaudRate(m_settings.baud);
    m_port.setParity(m_settings.parity);
    m_port.setDataBits(m_settings.dataBits);
    m_port.setStopBits(m_settings.stopBits);
    m_port.setFlowControl(m_flow);

    if (!m_port.open(QIODevice::ReadWrite)) {
        QString systemText = m_port.errorString();
        const PortState state = stateAfterFailedOpen(m_port.error(), device);
        m_port.clearError();
        int number = SerialFailure::OpenFailed;
        switch (state) {
        case PortState::Missing:
            number = SerialFailure::InvalidPort;
            break;
        case PortState::Busy:
            number = SerialFailure::PortInUse;
            break;
        case PortState::NoAccess:
            number = SerialFailure::PermissionDenied;
            systemText += tr(" (is the user in the dialout group?)");
            break;
        case PortState::Present:
            break;
        }
        return fail(number, describeOpenFailure(mapping, systemText, findSerialDevices()));
    }
    m_heldDevice = device;
    // A port without modem lines (a pseudo-terminal, some adapters) works without them.
    applyModemLine(&QSerialPort::setDataTerminalReady, m_dtr);
    applyModemLine(&QSerialPort::setRequestToSend, m_rts);
    return true;
}

bool SerialControl::closeIfRemapped()
{
    if (!m_port.isOpen())
        return false;
    const PortMapping mapping = resolvePort(m_commPort, devicePathFor(m_commPort));
    if (mapping.device == m_heldDevice)
        return false;
    m_port.close();
    m_port.clearError();
    m_failure = {SerialFailure::DeviceLost,
                 describeMapping(mapping) + QLatin1Char('\n') +
                     tr("It no longer leads to %1, which was let go.").arg(m_heldDevice)};
    return true;
}

bool SerialControl::applyModemLine(bool (QSerialPort::*setter)(bool), bool value)
{
    if (!m_port.isOpen())
        return true; // applied on open
    if ((m_port.*setter)(value))
        return true;
    const auto error = m_port.error();
    const QString detail = m_port.errorString();
    m_port.clearError();
    if (error == QSerialPort::UnsupportedOperationError)
        return true;
    return fail(SerialFailure::SettingsRefused, detail);
}

bool SerialControl::setDTREnable(bool enable)
{
    m_dtr = enable;
    return applyModemLine(&QSerialPort::setDataTerminalReady, enable);
}

bool SerialControl::setRTSEnable(bool enable)
{
    m_rts = enable;
    return applyModemLine(&QSerialPort::setRequestToSend, enable);
}

bool SerialControl::setOutput(const QByteArray &data)
{
    if (!m_port.isOpen())
        return fail(SerialFailure::PortNotOpen, tr("The port is not open"));
    // Never write into a device the user no longer maps to this port: the
    // caller searches again and the next open takes what the mapping names.
    if (closeIfRemapped())
        return false;
    if (m_port.write(data) != data.size()) {
        const QString detail = m_port.errorString();
        m_port.clearError();
        return fail(SerialFailure::WriteFailed, detail);
    }
    // Hand the bytes to the device now rather than on the next pass of the
    // event loop, so the pause that follows a command starts when it leaves.
    m_port.flush();
    return true;
}

QByteArray SerialControl::input()
{
    if (!m_port.isOpen())
        return {};
    return m_inputLen > 0 ? m_port.read(m_inputLen) : m_port.readAll();
}

void SerialControl::handleReadyRead()
{
    if (m_rThreshold <= 0 || m_port.bytesAvailable() < m_rThreshold)
        return;
    m_commEvent = ReceiveEvent;
    emit onComm();
}

void SerialControl::handleError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        break;
    default:
        return; // reported where the call failed
    }
    if (!m_port.isOpen())
        return;
    // Close straight away: a vanished device keeps raising errors as fast as the
    // loop can spin, and a USB adapter only comes back once its old node is let go.
    const QString detail = m_port.errorString();
    m_port.close();
    m_port.clearError();
    m_failure = {SerialFailure::DeviceLost, detail};
    emit portLost(SerialFailure::DeviceLost, detail);
}

} // namespace platform
