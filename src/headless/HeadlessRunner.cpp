/*
 * Runs the scale session without a window. Rows the session records go as CSV to the rows stream,
 * and status, controller messages and failures go to the messages stream with a priority and a
 * time stamp. The constructor wires the session's signals. recordTo, publishTo, serveModbus and
 * serveHttp each add an output and drop their service again when it fails to start. start writes
 * the header and begins the search, and stop tears things down in order. serveHttp only picks up
 * counters from Modbus and MQTT services that already exist, so it must be called after them for
 * those counters to appear.
 */
#include "headless/HeadlessRunner.h"

#include "config/Config.h"
#include "record/CsvRow.h"
#include "record/Recorder.h"

namespace headless {

using service::Priority;

HeadlessRunner::HeadlessRunner(std::FILE *rows, std::FILE *messages, QObject *parent)
    : QObject(parent), m_rows(rows), m_messages(messages)
{
    connect(&m_session, &session::ScaleSession::rowRecorded, this, &HeadlessRunner::printRow);
    connect(&m_session, &session::ScaleSession::statusChanged, this, &HeadlessRunner::printStatus);
    connect(&m_session, &session::ScaleSession::messageReceived, this,
            [this](const QString &line) { printMessage(QStringLiteral("controller: ") + line); });
    connect(&m_session, &session::ScaleSession::faultReported, this, [this](const QString &line) {
        printMessage(QStringLiteral("controller: ") + line, Priority::Warning);
    });
    connect(&m_session, &session::ScaleSession::commandRefused, this, [this](const QString &line) {
        printMessage(QStringLiteral("controller: ") + line, Priority::Warning);
    });
    connect(&m_session, &session::ScaleSession::stabilityUnknown, this,
            [this] { printMessage(QStringLiteral("stability unknown"), Priority::Warning); });
    connect(&m_session.recorder(), &record::Recorder::failed, this,
            [this](const QString &reason) { printMessage(reason, Priority::Error); });
    // Clearing the flag lets the next Wait status print again, once per search.
    connect(&m_session, &session::ScaleSession::stateChanged, this, [this] {
        m_waitShown = false; // a new search, or the end of one
    });
    connect(&m_session, &session::ScaleSession::serialDevicesListed, this,
            [this](const QString &devices) {
                // std::exchange stores the new list and returns the previous one, so a list prints
                // only when it differs from the last one seen; an empty first list matches the
                // empty start value and prints nothing.
                if (devices != std::exchange(m_lastDevices, devices))
                    printMessage(devices);
            });
    connect(&m_session, &session::ScaleSession::weightStale, this, [this] {
        printMessage(QStringLiteral("the last weight is no longer current"), Priority::Warning);
    });
}

bool HeadlessRunner::recordTo(const QString &path)
{
    if (!m_session.recorder().start(path))
        return false;
    printMessage(QStringLiteral("recording to ") + m_session.recorder().path());
    return true;
}

bool HeadlessRunner::publishTo(const publish::BrokerSettings &broker)
{
    // Created before start so the problem, status and spool signals are connected in time for
    // anything start reports.
    m_publisher = std::make_unique<publish::Publisher>(broker, config::iniPath());
    // A problem is told before the status that repeats it.
    connect(m_publisher.get(), &publish::Publisher::problemChanged, this,
            [this](const QString &problem) { m_mqttProblem = problem; });
    connect(m_publisher.get(), &publish::Publisher::statusChanged, this,
            [this](const QString &text) {
                // A status whose text equals the last reported problem is that problem repeated,
                // so it is shown as a warning.
                printMessage(QStringLiteral("MQTT: ") + text,
                             text == m_mqttProblem ? Priority::Warning : Priority::Info);
            });
    // Read while polling goes on: a full spool takes a while.
    connect(m_publisher.get(), &publish::Publisher::spoolRead, this, [this](qsizetype waiting) {
        if (waiting > 0)
            printMessage(QStringLiteral("MQTT: %1 weights from earlier runs wait in the spool")
                             .arg(waiting));
    });
    QString error;
    if (!m_publisher->start(&error)) {
        printMessage(error, Priority::Error);
        // Reset on failure so a later serveHttp finds no publisher and adds no MQTT counters.
        m_publisher.reset();
        return false;
    }
    // Connected only after start succeeds, so a failed publisher never receives rows.
    connect(&m_session, &session::ScaleSession::rowRecorded, m_publisher.get(),
            &publish::Publisher::addRow);
    return true;
}

bool HeadlessRunner::serveModbus(const modbus::ServerSettings &settings)
{
    m_modbus = std::make_unique<modbus::ModbusService>(m_session, settings);
    connect(m_modbus.get(), &modbus::ModbusService::message, this,
            [this](const QString &text) { printMessage(text); });
    QString error;
    if (!m_modbus->start(&error)) {
        printMessage(error, Priority::Error);
        m_modbus.reset();
        return false;
    }
    return true;
}

bool HeadlessRunner::serveHttp(const web::HttpSettings &settings)
{
    m_http = std::make_unique<web::HttpService>(m_session, settings);
    // Counters come only from services already running when this is called.
    if (m_modbus)
        m_http->addModbusCounters(m_modbus->requestCounts());
    if (m_publisher)
        m_http->addMqttCounters(m_publisher->counts());
    connect(m_http.get(), &web::HttpService::message, this,
            [this](const QString &text) { printMessage(text); });
    QString error;
    if (!m_http->start(&error)) {
        printMessage(error, Priority::Error);
        m_http.reset();
        return false;
    }
    return true;
}

void HeadlessRunner::start()
{
    // The header is written and flushed before the search begins, so it always precedes the first
    // row.
    const QByteArray header = record::csvHeader();
    std::fwrite(header.constData(), 1, size_t(header.size()), m_rows);
    std::fflush(m_rows);
    m_session.startSearch();
}

void HeadlessRunner::stop()
{
    m_http.reset(); // no request waits on the session any more
    m_session.shutdown();
    // The publisher finishes after the session has shut down, so no new rows arrive while it
    // delivers.
    if (m_publisher)
        m_publisher->finish();
}

void HeadlessRunner::printRow(const record::WeightRow &row)
{
    // Each row leaves at once, so a program at the other end of a pipe sees
    // every weight as it comes.
    const QByteArray text = record::csvRow(row);
    std::fwrite(text.constData(), 1, size_t(text.size()), m_rows);
    std::fflush(m_rows);
}

// The connection's states, each once: not the poll counter, not every line
// (the rows show those), the search once each time it starts, and a failure
// that repeats at every probe only when it first appears.
void HeadlessRunner::printStatus(const QString &text, control::StatusTone tone,
                                 const QString &detail)
{
    switch (tone) {
    case control::StatusTone::Keep:
    case control::StatusTone::PollTick:
    case control::StatusTone::Data:
        return;
    case control::StatusTone::Wait:
        if (m_waitShown)
            return;
        m_waitShown = true;
        break;
    case control::StatusTone::Fault:
    case control::StatusTone::Found:
        break;
    }
    // Detail goes in parentheses: text "Port already open!" with detail "busy" becomes "Port
    // already open! (busy)".
    const QString message =
        detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + QLatin1Char(')');
    // Skipping a message equal to the last one printed makes a failure that repeats at every probe
    // print once; any different message in between lets it print again.
    if (message == m_lastStatus)
        return;
    m_lastStatus = message;
    // Only Fault becomes a warning; Wait and Found print as info.
    printMessage(message, tone == control::StatusTone::Fault ? Priority::Warning : Priority::Info);
}

void HeadlessRunner::printMessage(const QString &text, Priority priority)
{
    // Every message, status or otherwise, is stamped with the time of day.
    service::printMessage(m_messages, priority, text, service::Stamp::Time);
}

} // namespace headless
