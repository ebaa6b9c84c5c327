/*
 * Owns the Modbus servers and the thread they run on. start() first refuses an RTU device that
 * resolves to the controller's own port. It then moves a context object to the worker thread and
 * blocks until openServers has run there, so the servers are created on that thread and the caller
 * still gets the result. Both servers share one request handler and one counter, and they report
 * through the message signal. The destructor destroys the servers on their own thread, waiting for
 * that, and only then stops the thread.
 */
#include "modbus/ModbusService.h"

#include "config/ConfigFile.h"
#include "modbus/Servers.h"
#include "platform/BackgroundThread.h"
#include "platform/DataLocation.h"
#include "session/ScaleSession.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QSerialPort>

namespace modbus {

namespace {

QString parityLetter(QSerialPort::Parity parity)
{
    // Used only for the log line: any parity other than even or odd is printed as N.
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
        // canonicalFilePath is empty for a path that does not exist, so a missing device is still
        // compared by its absolute path.
        return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    };
    return resolved(a) == resolved(b);
}

} // namespace

QString controllerDevice()
{
    // A settings file that cannot be read gives the default Config, so there is still a device to
    // compare against.
    const auto config = config::readConfigFile(config::iniReadPath()).value_or(config::Config());
    return platform::devicePathForPort(config.comPort);
}

ModbusService::ModbusService(session::ScaleSession &session, const ServerSettings &settings,
                             QObject *parent)
    : QObject(parent), m_settings(settings), m_state(session),
      m_handler(session, m_state, RegisterMap(settings.wordOrder, settings.readOnly))
{
    m_thread.setObjectName(QStringLiteral("modbus"));
    // Qt's servers warn of every malformed frame: a line full of noise would
    // fill the log. QT_LOGGING_RULES can still turn them on.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.modbus*.warning=false"));
}

ModbusService::~ModbusService()
{
    // If start() refused the RTU device or was never called, the thread never started and
    // m_threadContext is null, so there is nothing to tear down.
    if (!m_thread.isRunning())
        return;
    // The servers are let go on their own thread, then the thread ends.
    QMetaObject::invokeMethod(
        m_threadContext.get(),
        [this] {
            // The servers are destroyed on the thread that made them, and the blocking call waits
            // until they are gone before the thread is asked to quit.
            m_tcp.reset();
            m_rtu.reset();
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool ModbusService::start(QString *error)
{
    // Checked before any thread starts, so a refusal leaves nothing running.
    if (m_settings.rtu && sameDevice(m_settings.rtu->device, controllerDevice())) {
        *error = QStringLiteral("Modbus RTU cannot use %1: it is the controller's port.")
                     .arg(m_settings.rtu->device);
        return false;
    }
    m_threadContext = std::make_unique<QObject>();
    // The context object is only a target for invokeMethod: the lambdas posted to it run on
    // m_thread.
    m_threadContext->moveToThread(&m_thread);
    m_thread.start();
    bool opened = false;
    // Blocking is required because opened and error belong to this frame and are captured by
    // reference.
    QMetaObject::invokeMethod(
        m_threadContext.get(),
        [this, &opened, error] {
            opened = openServers(error);
            // Clients asking flat out then take what polling leaves of the
            // cores, not a share of it. Not before: the opening is waited for.
            platform::yieldToPolling();
        },
        Qt::BlockingQueuedConnection);
    return opened;
}

bool ModbusService::openServers(QString *error)
{
    // A server that is not configured counts as opened. TCP is tried first, and if it fails RTU is
    // not opened at all.
    return (!m_settings.tcp || openTcp(error)) && (!m_settings.rtu || openRtu(error));
}

bool ModbusService::openTcp(QString *error)
{
    const ServerSettings::Tcp &where = *m_settings.tcp;
    // Both servers write to the same m_counts, which requestCounts() hands to readers on other
    // threads.
    m_tcp = std::make_unique<TcpServer>(m_handler, &m_counts);
    m_tcp->setServerAddress(m_settings.unit);
    m_tcp->setConnectionParameter(QModbusDevice::NetworkAddressParameter, where.address.toString());
    m_tcp->setConnectionParameter(QModbusDevice::NetworkPortParameter, where.port);
    // An IPv6 address is put in brackets so that the port is not read as part of the address.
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

bool ModbusService::openRtu(QString *error)
{
    const ServerSettings::Rtu &line = *m_settings.rtu;
    m_rtu = std::make_unique<RtuServer>(m_handler, &m_counts);
    m_rtu->setServerAddress(m_settings.unit);
    m_rtu->setConnectionParameter(QModbusDevice::SerialPortNameParameter, line.device);
    m_rtu->setConnectionParameter(QModbusDevice::SerialBaudRateParameter, line.baud);
    m_rtu->setConnectionParameter(QModbusDevice::SerialParityParameter, line.parity);
    // Data bits and stop bits are fixed at 8 and 1; only the baud rate and parity come from the
    // settings.
    m_rtu->setConnectionParameter(QModbusDevice::SerialDataBitsParameter, QSerialPort::Data8);
    m_rtu->setConnectionParameter(QModbusDevice::SerialStopBitsParameter, QSerialPort::OneStop);
    if (!m_rtu->connectDevice()) {
        *error =
            QStringLiteral("Modbus RTU cannot open %1: %2").arg(line.device, m_rtu->errorString());
        return false;
    }
    // Connected only after a successful open, so lost and back messages concern a port that has
    // served.
    connect(m_rtu.get(), &RtuServer::lost, this, [this](const QString &reason) {
        emit message(
            QStringLiteral("Modbus RTU: %1 was lost (%2)").arg(m_settings.rtu->device, reason));
    });
    connect(m_rtu.get(), &RtuServer::back, this, [this] {
        emit message(QStringLiteral("Modbus RTU: serving on %1 again").arg(m_settings.rtu->device));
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

} // namespace modbus
