#include "modbus/Servers.h"

#include "modbus/RequestCounts.h"
#include "modbus/RequestHandler.h"

#include <QPointer>
#include <QSerialPort>
#include <QTimer>

namespace modbus {

namespace {

// The server owns its observer; this one hands each new client to the guard,
// and refuses all once the guard has gone with the server.
class GuardObserver : public QModbusTcpConnectionObserver {
public:
    explicit GuardObserver(ConnectionGuard *guard) : m_guard(guard) {}
    bool acceptNewConnection(QTcpSocket *newClient) override
    {
        return m_guard && m_guard->admit(newClient);
    }

private:
    QPointer<ConnectionGuard> m_guard;
};

QModbusResponse counted(const QModbusResponse &response, const QModbusPdu &request,
                        RequestCounts *counts)
{
    if (counts)
        counts->add(request.functionCode(),
                    response.isException() ? int(response.exceptionCode()) : 0);
    return response;
}

} // namespace

TcpServer::TcpServer(RequestHandler &handler, RequestCounts *counts, QObject *parent)
    : QModbusTcpServer(parent), m_handler(handler), m_counts(counts)
{
    installConnectionObserver(new GuardObserver(&m_guard));
}

QModbusResponse TcpServer::processRequest(const QModbusPdu &request)
{
    return counted(m_handler.answer(request), request, m_counts);
}

RtuServer::RtuServer(RequestHandler &handler, RequestCounts *counts, QObject *parent)
    : QModbusRtuSerialServer(parent), m_handler(handler), m_counts(counts)
{
    connect(device(), &QIODevice::readyRead, this, &RtuServer::bytesArrived);
    connect(this, &QModbusDevice::errorOccurred, this, &RtuServer::failed);
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        if (connectDevice()) {
            m_retry.stop();
            emit back();
        }
    });
}

QModbusResponse RtuServer::processRequest(const QModbusPdu &request)
{
    return counted(m_handler.answer(request), request, m_counts);
}

void RtuServer::bytesArrived()
{
    // The longest frame (256 bytes) twice over at the line's speed, and never
    // less than a second: longer without a pause is noise, not requests.
    const int baud = connectionParameter(SerialBaudRateParameter).toInt();
    const qint64 longestMs = std::max<qint64>(1000, 2 * 256 * 11 * 1000 / std::max(baud, 1));
    const qint64 pauseMs = std::max<qint64>(2, interFrameDelay() / 1000);
    if (!m_sinceBytes.isValid() || m_sinceBytes.elapsed() > pauseMs)
        m_withoutPause.start();
    m_sinceBytes.start();
    if (m_withoutPause.elapsed() > longestMs && !m_reopening) {
        m_reopening = true;
        // Not from inside the port's own notification.
        QTimer::singleShot(0, this, &RtuServer::reopen);
    }
}

void RtuServer::failed(QModbusDevice::Error error)
{
    // A port whose other end has gone reports the same failure at every read.
    if (m_retry.isActive() || (error != ReadError && error != ConnectionError))
        return;
    const QString reason = errorString();
    disconnectDevice();
    m_retry.start();
    emit lost(reason);
}

void RtuServer::reopen()
{
    m_reopening = false;
    m_sinceBytes.invalidate();
    disconnectDevice();
    connectDevice();
}

} // namespace modbus
