/*
 * Turns the session's signals into service-manager notifications. The constructor checks once
 * whether a manager listens. If none does, it connects nothing and every public method returns at
 * once. The session's signals set m_failure or m_reading, then call update(), which offers
 * statusLine() to the pacer and either sends the line or arms m_heldStatus for the reading the
 * pacer holds back. Until readyWhenRunning() has run its deferred step, update() sends nothing,
 * and READY=1 carries the line as it stands then.
 */
#include "service/ServiceNotifier.h"

#include "record/CsvRow.h"
#include "service/SystemdNotify.h"

#include <algorithm>
#include <climits>

namespace service {

using Kind = StatusPacer::Kind;
using State = session::ScaleSession::State;

namespace {

// "STATUS=" and the line on one line: a controller's text may hold control
// characters, and a line break would end the assignment.
QByteArray statusAssignment(QString line)
{
    // Any control character becomes a space, so a "\n" in a controller's reply cannot split the
    // STATUS= assignment.
    for (QChar &c : line) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    return QByteArrayLiteral("STATUS=") + line.toUtf8();
}

} // namespace

ServiceNotifier::ServiceNotifier(session::ScaleSession &session, QObject *parent)
    : QObject(parent), m_session(session), m_listening(managerListens())
{
    if (!m_listening)
        return;
    // Gives the pacer milliseconds counted from construction.
    m_clock.start();
    m_heldStatus.setSingleShot(true);
    connect(&m_heldStatus, &QTimer::timeout, this, &ServiceNotifier::sendHeld);

    // Half the manager's timeout, as sd_watchdog_enabled(3) advises: one late
    // tick is not yet a hang.
    if (const auto timeout = watchdogTimeout()) {
        // A 30 s watchdog gives a 15000 ms tick. The interval is clamped into QTimer's int range
        // and kept at 1 ms or more, since a timeout under 2 ms halves to 0.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*timeout / 2);
        m_watchdog.setInterval(std::max<int>(1, int(std::min<qint64>(ms.count(), INT_MAX))));
        connect(&m_watchdog, &QTimer::timeout, this,
                [] { notifyManager(QByteArrayLiteral("WATCHDOG=1")); });
        m_watchdog.start();
    }

    connect(&session, &session::ScaleSession::stateChanged, this, [this] {
        // A new state starts without the old detail, so the line never shows a weight or failure
        // from before.
        m_failure.clear();
        m_reading.clear();
        // A fault is told with its line, which comes right after.
        if (m_session.state() != State::Fault)
            update(Kind::Change);
    });
    connect(&session, &session::ScaleSession::statusChanged, this,
            [this](const QString &text, control::StatusTone tone) {
                const State state = m_session.state();
                // Only fault-toned status text counts, and only while searching or lost; any other
                // status text is ignored here.
                if (tone != control::StatusTone::Fault ||
                    (state != State::Searching && state != State::Lost))
                    return;
                m_failure = text;
                update(Kind::Change);
            });
    connect(&session, &session::ScaleSession::faultReported, this, [this](const QString &line) {
        // A fault goes out at once as a Change, unlike a weight, which the pacer limits.
        m_reading = tr("the controller reports \"%1\"").arg(line);
        update(Kind::Change);
    });
    connect(&session, &session::ScaleSession::weightStale, this, [this] {
        if (m_session.state() != State::Connected)
            return;
        m_reading = tr("no current weight");
        update(Kind::Change);
    });
    connect(&session, &session::ScaleSession::rowReceived, this,
            [this](const record::WeightRow &row) {
                if (m_session.state() != State::Connected)
                    return;
                // A reply without a number shows its raw line instead of a weight.
                m_reading = row.weight ? record::csvNumber(*row.weight) + QStringLiteral(" kg")
                                       : tr("\"%1\", no weight").arg(row.reply);
                update(Kind::Reading);
            });
}

void ServiceNotifier::readyWhenRunning()
{
    if (!m_listening)
        return;
    // A zero-delay timer runs once the event loop is running, after the caller's startup code has
    // returned.
    QTimer::singleShot(0, this, [this] {
        m_ready = true;
        const QString line = statusLine();
        // Offering the line first records it as the last one sent, so the pacer will not send it
        // again.
        m_pacer.offer(line, Kind::Change, now());
        notifyManager(QByteArrayLiteral("READY=1\n") + statusAssignment(line));
    });
}

void ServiceNotifier::stopping()
{
    if (!m_listening)
        return;
    // No held reading may follow STOPPING.
    m_heldStatus.stop();
    notifyManager(QByteArrayLiteral("STOPPING=1\n") + statusAssignment(tr("Stopping")));
}

void ServiceNotifier::update(Kind kind)
{
    if (!m_ready)
        return; // readiness sends the status as it is then
    if (const auto line = m_pacer.offer(statusLine(), kind, now()))
        notifyManager(statusAssignment(*line));
    // A timer already running is left as it is; if it fires before the due time, sendHeld() arms
    // it again.
    if (const auto due = m_pacer.heldDueAt()) {
        if (!m_heldStatus.isActive())
            m_heldStatus.start(int(std::max<qint64>(0, *due - now())));
    } else {
        m_heldStatus.stop();
    }
}

void ServiceNotifier::sendHeld()
{
    // takeHeld() returns nothing before the due time. The timer is then re-armed at least 1 ms
    // ahead, so it cannot spin.
    if (const auto line = m_pacer.takeHeld(now()))
        notifyManager(statusAssignment(*line));
    else if (const auto due = m_pacer.heldDueAt())
        m_heldStatus.start(int(std::max<qint64>(1, *due - now())));
}

QString ServiceNotifier::statusLine() const
{
    const QString port = QString::number(m_session.config().comPort);
    const auto withDetail = [](QString line, const QString &detail) {
        return detail.isEmpty() ? line : line + QStringLiteral(": ") + detail;
    };
    // Connected and Fault both fall through to the polling line with m_reading as its detail.
    switch (m_session.state()) {
    case State::Searching:
        return withDetail(tr("Searching for the controller on port %1").arg(port), m_failure);
    case State::Lost:
        return withDetail(tr("Lost the controller on port %1, searching again").arg(port),
                          m_failure);
    case State::Connected:
    case State::Fault:
        break;
    }
    return withDetail(tr("Polling port %1").arg(port), m_reading);
}

} // namespace service
