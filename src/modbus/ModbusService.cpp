#include "modbus/ModbusService.h"

#include "config/ConfigFile.h"
#include "modbus/Servers.h"
#include "platform/DataLocation.h"
#include "session/ScaleSession.h"

#include <QFileInfo>

namespace modbus {

namespace {

// A serial port that went away is looked for again this often.
constexpr int RtuRetryMs = 2500;

QString parityLetter(QSerialPort::Parity parity)
{
    switch (parity) {
    case QSerialPort::EvenParity:
        return QStringLiteral("E");
    case QSerialPort::OddParity:
        return QStringLiteral("O");
    default:
        return QStringLiteral("N");
    }
}

// Two names for one device: links and relative paths resolved.
bool sameDevice(const QString &a, const QString &b)
{
    const auto resolved = [](const QString &path) {
        const QFileInfo info(path);
        const QString canonical = info.canonicalFilePath();
        return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    };
    return resolved(a) == resolved(b);
}

} // namespace

QString controllerDevice()
{
    const auto config = config::readConfigFile(config::iniReadPath()).value_or(config::Config());
    return platform::devicePathForPort(config.comPort);
}

ModbusService::ModbusService(session::ScaleSession &session, const ServerSettings &settings,
                             QObject *parent)
    : QObject(parent), m_settings(settings), m_state(session),
      m_handler(session, m_state, RegisterMap(settings.wordOrder, settings.readOnly))
{
    m_rtuRetry.setInterval(RtuRetryMs);
    connect(&m_rtuRetry, &QTimer::timeout, this, [this] {
        if (m_rtu->connectDevice()) {
            m_rtuRetry.stop();
            emit message(
                QStringLiteral("Modbus RTU: serving on %1 again").arg(m_settings.rtu->device));
        }
    });
}

ModbusService::~ModbusService() = default;

bool ModbusService::start(QString *error)
{
    return (!m_settings.tcp || startTcp(error)) && (!m_settings.rtu || startRtu(error));
}

bool ModbusService::startTcp(QString *error)
{
    const ServerSettings::Tcp &where = *m_settings.tcp;
    m_tcp = std::make_unique<TcpServer>(m_handler);
    m_tcp->setServerAddress(m_settings.unit);
    m_tcp->setConnectionParameter(QModbusDevice::NetworkAddressParameter, where.address.toString());
    m_tcp->setConnectionParameter(QModbusDevice::NetworkPortParameter, where.port);
    const QString endpoint =
        where.address.protocol() == QAbstractSocket::IPv6Protocol
            ? QStringLiteral("[%1]:%2").arg(where.address.toString()).arg(where.port)
            : QStringLiteral("%1:%2").arg(where.address.toString()).arg(where.port);
    if (!m_tcp->connectDevice()) {
        *error = QStringLiteral("Modbus TCP cannot listen on %1: %2")
                     .arg(endpoint, m_tcp->errorString());
        return false;
    }
    emit message(
        QStringLiteral("Modbus TCP: listening on %1, unit %2").arg(endpoint).arg(m_settings.unit));
    return true;
}

bool ModbusService::startRtu(QString *error)
{
    const ServerSettings::Rtu &line = *m_settings.rtu;
    if (sameDevice(line.device, controllerDevice())) {
        *error = QStringLiteral("Modbus RTU cannot use %1: it is the controller's port.")
                     .arg(line.device);
        return false;
    }
    m_rtu = std::make_unique<RtuServer>(m_handler);
    m_rtu->setServerAddress(m_settings.unit);
    m_rtu->setConnectionParameter(QModbusDevice::SerialPortNameParameter, line.device);
    m_rtu->setConnectionParameter(QModbusDevice::SerialBaudRateParameter, line.baud);
    m_rtu->setConnectionParameter(QModbusDevice::SerialParityParameter, line.parity);
    m_rtu->setConnectionParameter(QModbusDevice::SerialDataBitsParameter, QSerialPort::Data8);
    m_rtu->setConnectionParameter(QModbusDevice::SerialStopBitsParameter, QSerialPort::OneStop);
    if (!m_rtu->connectDevice()) {
        *error =
            QStringLiteral("Modbus RTU cannot open %1: %2").arg(line.device, m_rtu->errorString());
        return false;
    }
    connect(m_rtu.get(), &QModbusDevice::errorOccurred, this, [this](QModbusDevice::Error error) {
        if (error == QModbusDevice::ReadError || error == QModbusDevice::ConnectionError)
            rtuFailed();
    });
    emit message(
        QStringLiteral(
            "Modbus RTU: serving on %1 at %2 baud, 8 data bits, parity %3, 1 stop bit, unit %4")
            .arg(line.device)
            .arg(line.baud)
            .arg(parityLetter(line.parity))
            .arg(m_settings.unit));
    return true;
}

void ModbusService::rtuFailed()
{
    // A port whose other end has gone reports the same failure at every
    // read: it is closed at once and looked for again.
    if (m_rtuRetry.isActive())
        return;
    const QString reason = m_rtu->errorString();
    m_rtu->disconnectDevice();
    m_rtuRetry.start();
    emit message(
        QStringLiteral("Modbus RTU: %1 was lost (%2)").arg(m_settings.rtu->device, reason));
}

} // namespace modbus
