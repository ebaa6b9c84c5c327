#include "platform/SerialControl.h"

#include "platform/DataLocation.h"
#include "platform/SerialDevices.h"
#include "platform/SystemRules.h"

#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <termios.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// An Uno resets when DTR is raised, and Linux raises it at every open and
// drops it at the last close when HUPCL is set. Clearing HUPCL leaves the
// line as it is when the port closes (also when the program dies), so the
// board does not see that edge from us.
void keepDtrOnClose([[maybe_unused]] qintptr handle)
{
#ifdef Q_OS_UNIX
    termios tio{};
    const int fd = int(handle);
    if (fd >= 0 && ::tcgetattr(fd, &tio) == 0 && (tio.c_cflag & HUPCL)) {
        tio.c_cflag &= ~tcflag_t(HUPCL);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
#endif
}

} // namespace

SerialControl::SerialControl(QObject *parent) : QObject(parent)
{
    connect(&m_port, &QSerialPort::readyRead, this, &SerialControl::readLines);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialControl::handleError);
}

SerialControl::~SerialControl() = default;

bool SerialControl::fail(int number, const QString &detail)
{
    m_failure = {number, detail};
    return false;
}

std::optional<LineSettings> LineSettings::fromText(const QString &text)
{
    static const QRegularExpression form(QStringLiteral(
        "^\\s*(\\d{1,9})\\s*,\\s*([nNeEoOmMsS])\\s*,\\s*([5-8])\\s*,\\s*(1|1\\.5|2)\\s*$"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    LineSettings out;
    out.baud = match.captured(1).toInt();
    if (out.baud <= 0)
        return std::nullopt;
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
    return out;
}

std::optional<LineSettings> LineSettings::forBaud(const QString &baud)
{
    return fromText(baud + QStringLiteral(",N,8,1"));
}

bool SerialControl::open(int portNumber, const LineSettings &settings)
{
    if (!isValidPortNumber(portNumber))
        return fail(SerialFailure::InvalidPort,
                    tr("Port number %1 is outside 1 to 255").arg(portNumber));
    if (m_port.isOpen())
        return fail(SerialFailure::PortInUse, tr("The port is already open"));
    m_portNumber = portNumber;

    const DataLocation where = DataLocation::current();
    // Taken before the mapping is resolved, so a change made meanwhile is
    // noticed at the next check.
    MappingStamp stamp(portMappingEntries(portNumber, where));
    const PortMapping mapping = resolvePort(portNumber, devicePathForPort(portNumber, where));
    if (mapping.device.isEmpty())
        return fail(SerialFailure::InvalidPort, describeOpenFailure(mapping, {}));
    // Open the device itself, so the lock file is the one other programs use for it.
    const QString &device = mapping.device;
    m_port.setPortName(device);
    m_port.setBaudRate(settings.baud);
    m_port.setParity(settings.parity);
    m_port.setDataBits(settings.dataBits);
    m_port.setStopBits(settings.stopBits);
    m_port.setFlowControl(settings.flow);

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
        return fail(number, describeOpenFailure(mapping, systemText));
    }
    ++m_openCount;
    m_heldDevice = device;
    m_mappingStamp = std::move(stamp);
    keepDtrOnClose(m_port.handle());
    // The controller's line holds both inactive. A port without modem lines
    // (a pseudo-terminal, some adapters) works without them.
    if (!applyModemLine(&QSerialPort::setDataTerminalReady, false) ||
        !applyModemLine(&QSerialPort::setRequestToSend, false)) {
        close(); // with HUPCL kept cleared, as every close
        return false;
    }
    return true;
}

bool SerialControl::applySettings(const LineSettings &settings)
{
    if (!m_port.isOpen())
        return fail(SerialFailure::PortNotOpen, tr("The port is not open"));
    const bool ok = m_port.setBaudRate(settings.baud) && m_port.setParity(settings.parity) &&
                    m_port.setDataBits(settings.dataBits) &&
                    m_port.setStopBits(settings.stopBits) && m_port.setFlowControl(settings.flow);
    if (ok)
        return true;
    const QString detail = m_port.errorString();
    m_port.clearError();
    return fail(SerialFailure::SettingsRefused, detail);
}

void SerialControl::close()
{
    if (!m_port.isOpen())
        return;
#ifdef Q_OS_UNIX
    // Qt puts back the settings it found (HUPCL among them) just before it
    // closes. A second handle on the same open device keeps that from being
    // the last close; the last one happens here, with HUPCL cleared again.
    const int lastHandle = ::dup(int(m_port.handle()));
#endif
    m_port.close();
    m_port.clearError();
#ifdef Q_OS_UNIX
    if (lastHandle >= 0) {
        keepDtrOnClose(lastHandle);
        ::close(lastHandle);
    }
#endif
}

bool SerialControl::closeIfRemapped()
{
    // Resolving the mapping takes a dozen system calls and the settings
    // folder's rules; the stamp tells in a few whether anything it depends on
    // changed since.
    if (!m_port.isOpen() || m_mappingStamp.holds())
        return false;
    const DataLocation where = DataLocation::current();
    MappingStamp stamp(portMappingEntries(m_portNumber, where));
    const PortMapping mapping = resolvePort(m_portNumber, devicePathForPort(m_portNumber, where));
    if (mapping.device == m_heldDevice) {
        m_mappingStamp = std::move(stamp); // changed, but still leads to the same device
        return false;
    }
    close();
    m_failure = {SerialFailure::DeviceLost,
                 describeMapping(mapping) + QLatin1Char('\n') +
                     tr("It no longer leads to %1, which was let go.").arg(m_heldDevice)};
    return true;
}

bool SerialControl::applyModemLine(bool (QSerialPort::*setter)(bool), bool value)
{
    if ((m_port.*setter)(value))
        return true;
    const auto error = m_port.error();
    const QString detail = m_port.errorString();
    m_port.clearError();
    if (error == QSerialPort::UnsupportedOperationError)
        return true;
    return fail(SerialFailure::SettingsRefused, detail);
}

bool SerialControl::write(const QByteArray &data)
{
    if (!m_port.isOpen())
        return fail(SerialFailure::PortNotOpen, tr("The port is not open"));
    // Never write into a device the user no longer maps to this port: the
    // caller searches again and the next open takes what the mapping names.
    if (closeIfRemapped()) {
        tellLost();
        return false;
    }
#ifdef Q_OS_UNIX
    // A command goes straight to the device when nothing waits before it:
    // the port's own way turns a write notifier on and off around it, each a
    // change to what the event loop watches and a pass of the loop more, at
    // every command. The device is non-blocking: what it takes no more of
    // for now waits in the port, which sends it as the device takes it.
    qsizetype written = 0;
    if (m_port.bytesToWrite() == 0) {
        written = ::write(int(m_port.handle()), data.constData(), size_t(data.size()));
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            return failWrite(qt_error_string(errno));
        written = qMax<qsizetype>(written, 0);
    }
    const QByteArray rest = data.mid(written);
    if (!rest.isEmpty() && m_port.write(rest) != rest.size())
        return failWrite(m_port.errorString());
    return true;
#else
    if (m_port.write(data) != data.size())
        return failWrite(m_port.errorString());
    // Hand the bytes to the device now rather than on the next pass of the
    // event loop, so the pause that follows a command starts when it leaves.
    // A device that goes away meanwhile is closed from inside flush().
    m_port.flush();
    if (!m_port.isOpen())
        return false; // handleError() has said why
    return true;
#endif
}

bool SerialControl::failWrite(const QString &detail)
{
    close();
    fail(SerialFailure::WriteFailed, detail);
    tellLost();
    return false;
}

// Each line is handed on before the next character is read, so a handler
// sees the lines in order and can close the port between two of them.
void SerialControl::readLines()
{
    char c = 0;
    while (m_port.isOpen() && m_port.getChar(&c)) {
        if (auto line = m_rxLine.push(c))
            emit lineReceived(*line);
    }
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
    close();
    m_failure = {SerialFailure::DeviceLost, detail};
    tellLost();
}

// Runs inside whatever call met the failure (a write, a flush): the loss is
// told once that call and its caller have returned, and only there, so that
// it is handled in one place whichever way it was met.
void SerialControl::tellLost()
{
    const quint64 opening = m_openCount;
    const PortFailure failure = m_failure;
    QMetaObject::invokeMethod(
        this,
        [this, opening, failure] {
            if (opening == m_openCount && !m_port.isOpen())
                emit lost(failure);
        },
        Qt::QueuedConnection);
}

} // namespace platform
