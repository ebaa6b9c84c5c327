#pragma once

#include "modbus/ModbusService.h"
#include "publish/BrokerSettings.h"
#include "publish/Publisher.h"
#include "session/ScaleSession.h"
#include "web/HttpService.h"

#include <QObject>
#include <QString>
#include <cstdio>
#include <memory>

namespace headless {

// The scale without a window: the same search, polling and settings file,
// with each row the session records printed to standard output as a CSV row
// (the recording's format) and each change of the connection's state to
// standard error.
class HeadlessRunner : public QObject {
    Q_OBJECT
public:
    HeadlessRunner(std::FILE *rows, std::FILE *messages, QObject *parent = nullptr);

    // Also records the rows to a file; false (with the reason printed) when
    // it cannot be recorded to.
    bool recordTo(const QString &path);
    // Also publishes the rows to the broker; false (with the reason printed)
    // when its spool cannot be used.
    bool publishTo(const publish::BrokerSettings &broker);
    // Also serves the scale over Modbus; false (with the reason printed) when
    // a server cannot listen or open its port.
    bool serveModbus(const modbus::ServerSettings &settings);
    // Also serves the page, the API and the metrics over HTTP; false (with the
    // reason printed) when the server cannot start.
    bool serveHttp(const web::HttpSettings &settings);
    void start();
    // Lets go of the port, and delivers to the broker what it can in about
    // two seconds; the event loop has ended.
    void stop();

    session::ScaleSession &session() { return m_session; }

private:
    void printRow(const record::WeightRow &row);
    void printStatus(const QString &text, control::StatusTone tone, const QString &detail);
    void printMessage(const QString &text);

    std::FILE *m_rows;
    std::FILE *m_messages;
    session::ScaleSession m_session;
    std::unique_ptr<publish::Publisher> m_publisher;
    std::unique_ptr<modbus::ModbusService> m_modbus;
    std::unique_ptr<web::HttpService> m_http;
    QString m_lastStatus;
    QString m_lastDevices;
    bool m_waitShown = false; // "wait..." or the search, once a state
};

} // namespace headless
