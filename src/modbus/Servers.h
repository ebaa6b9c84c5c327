#pragma once

#include "modbus/ConnectionGuard.h"

#include <QElapsedTimer>
#include <QModbusRtuSerialServer>
#include <QModbusTcpServer>
#include <QTimer>

namespace modbus {

class RequestCounts;
class RequestHandler;

// Qt's TCP server with every request answered by the handler (Qt's own
// answers to other functions never reach a client) and its clients kept in
// bounds by the guard.
class TcpServer : public QModbusTcpServer {
    Q_OBJECT
public:
    TcpServer(RequestHandler &handler, RequestCounts *counts = nullptr, QObject *parent = nullptr);

protected:
    QModbusResponse processRequest(const QModbusPdu &request) override;

private:
    RequestHandler &m_handler;
    RequestCounts *m_counts;
    ConnectionGuard m_guard;
};

// Qt's RTU server with every request answered by the handler. A line that
// carries bytes without the pause that ends a frame holds no Modbus: the
// port is opened again, which drops what the server had gathered. A port
// that fails (its other end gone) is closed at once and opened again every
// RetryMs until it opens.
class RtuServer : public QModbusRtuSerialServer {
    Q_OBJECT
public:
    static constexpr int RetryMs = 2500;

    RtuServer(RequestHandler &handler, RequestCounts *counts = nullptr, QObject *parent = nullptr);

signals:
    void lost(const QString &reason);
    void back();

protected:
    QModbusResponse processRequest(const QModbusPdu &request) override;

private:
    void bytesArrived();
    void reopen();
    void failed(QModbusDevice::Error error);

    RequestHandler &m_handler;
    RequestCounts *m_counts;
    QTimer m_retry;
    QElapsedTimer m_sinceBytes;   // since the last bytes came
    QElapsedTimer m_withoutPause; // since the line last paused
    bool m_reopening = false;
};

} // namespace modbus
