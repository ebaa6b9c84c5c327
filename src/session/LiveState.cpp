/*
 * Keeps the Reading the faces show. m_next is built on the session's thread from the session's
 * signals. handOver() copies it into m_reading under m_mutex, and other threads read m_reading
 * through snapshot() and the waits. update() applies a change to m_next and marks shown changes,
 * then hands over. handOver() only tries the lock, so the session's thread never waits behind a
 * reader. When the lock is busy, a 1 ms single-shot timer retries. After the copy, waiters on
 * m_wake are notified and changed() is emitted.
 */
#include "session/LiveState.h"

#include "control/ConnectionCycle.h"
#include "session/ScaleSession.h"

namespace session {

namespace {

bool polling(ScaleSession::State state)
{
    return state == ScaleSession::State::Connected || state == ScaleSession::State::Fault;
}

// The controller's division until it has said another: the three decimals of
// its weight replies.
constexpr double FallbackDivisionKg = 0.001;

} // namespace

LiveState::LiveState(ScaleSession &session, QObject *parent) : QObject(parent), m_session(session)
{
    // Starts from the session's current state, so a snapshot taken before any signal is right.
    m_next.connected = polling(session.state());
    m_next.pollPeriodMs = control::pollPeriodMs(session.config().sampleTime);
    // Copied straight across, since no other thread reads yet.
    m_reading = m_next;
    m_handOverAgain.setSingleShot(true);
    m_handOverAgain.setInterval(1);
    connect(&m_handOverAgain, &QTimer::timeout, this, &LiveState::handOver);
    connect(&session, &ScaleSession::stateChanged, this, [this](ScaleSession::State state) {
        update(
            [state](Reading &reading) {
                // Leaving the polled states also clears the fault line.
                reading.connected = polling(state);
                if (!reading.connected)
                    reading.faultLine.clear();
            },
            true);
    });
    connect(&session, &ScaleSession::configApplied, this, [this](const config::Config &config) {
        update(
            [&config](Reading &reading) {
                reading.pollPeriodMs = control::pollPeriodMs(config.sampleTime);
            },
            false);
    });
    // The page shows the status line. While the controller is looked for, its
    // text is all that changes ("wait...", "No response!"), so it is shown by
    // itself; once polled, each answer shows it with the weight.
    connect(&session, &ScaleSession::statusChanged, this, [this](const QString &text) {
        // Shown by itself only while not polling; while polling, the next reply carries it.
        update([&text](Reading &reading) { reading.statusText = text; },
               !polling(m_session.state()));
    });
    connect(&session, &ScaleSession::statusSupportChanged, this, [this] {
        update([this](Reading &reading) { reading.speaksStatus = m_session.speaksStatus(); },
               false);
    });
    connect(&session, &ScaleSession::faultReported, this, [this](const QString &line) {
        update([&line](Reading &reading) { reading.faultLine = line; }, false);
    });
    connect(&session, &ScaleSession::commandRefused, this, [this](const QString &line) {
        // A refused command counts as a shown change at once; a reported fault waits for the next
        // shown change.
        update([&line](Reading &reading) { reading.faultLine = line; }, true);
    });
    connect(&session, &ScaleSession::tareSent, this,
            [this] { update([](Reading &reading) { ++reading.tares; }, false); });
    connect(&session, &ScaleSession::rowReceived, this, [this](const record::WeightRow &row) {
        update(
            [this, &row](Reading &reading) {
                reading.time = row.time;
                reading.weight = row.weight;
                // fault is true exactly when the reply held no number.
                reading.fault = !row.weight;
                reading.status = m_session.weighingStatus();
                reading.division = m_session.division().value_or(FallbackDivisionKg);
                if (row.weight) {
                    ++reading.weightReplies;
                    reading.faultLine.clear();
                    // Restarts the age clock, which reaches m_sinceNumber at the next hand-over.
                    m_nextNumber.start();
                } else {
                    ++reading.faultReplies;
                }
            },
            true);
    });
    connect(&session, &ScaleSession::weighingStatusChanged, this,
            [this](const devicelink::WeighingStatus &status) {
                update([&status](Reading &reading) { reading.status = status; }, false);
            });
    connect(&session, &ScaleSession::setValueRead, this, [this](int index, double value) {
        // Guards the index - 1 below against values outside 1..8.
        if (index < 1 || index > 8)
            return;
        // Set-value reads do not add to changes, but those waiting on setValueReads must be woken.
        m_nextWakes = true; // the requests that wait for set values look again
        update(
            [index, value](Reading &reading) {
                reading.setValues[size_t(index - 1)] = value;
                ++reading.setValueReads[size_t(index - 1)];
            },
            false);
    });
}

LiveState::~LiveState() = default;

template <typename Change> void LiveState::update(Change change, bool shown)
{
    change(m_next);
    if (shown) {
        ++m_next.changes;
        m_nextShown = true;
        m_nextWakes = true;
    }
    handOver();
}

void LiveState::handOver()
{
    // On contention m_next keeps gathering changes, so the retry publishes the latest state.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (!m_handOverAgain.isActive())
            m_handOverAgain.start();
        return;
    }
    m_reading = m_next;
    m_sinceNumber = m_nextNumber;
    // Unlocked before notifying and emitting, so woken waiters and connected slots do not contend
    // for the lock.
    lock.unlock();
    if (std::exchange(m_nextWakes, false))
        m_wake.notify_all();
    if (std::exchange(m_nextShown, false))
        emit changed();
}

Reading LiveState::snapshot() const
{
    const std::lock_guard lock(m_mutex);
    Reading reading = m_reading;
    // The age is measured when the snapshot is taken; it is -1 until a number arrives.
    reading.weightAgeMs = m_sinceNumber.isValid() ? m_sinceNumber.elapsed() : -1;
    return reading;
}

Reading LiveState::waitForChange(std::uint64_t changes, std::chrono::milliseconds wait,
                                 const std::atomic<bool> &cancel) const
{
    {
        std::unique_lock lock(m_mutex);
        // The predicate is checked again after each wakeup. A caller passing 41 returns once
        // changes reaches 42, on cancel, or on timeout.
        m_wake.wait_for(lock, wait, [&] { return cancel || m_reading.changes != changes; });
    }
    return snapshot();
}

bool LiveState::waitForSetValues(const std::array<std::uint64_t, 8> &reads,
                                 const QList<int> &indexes, std::chrono::milliseconds wait,
                                 const std::atomic<bool> &cancel) const
{
    std::unique_lock lock(m_mutex);
    // Each index must have strictly more reads than given: with reads[2] = 3, index 3 waits until
    // the count is 4. A wait ended by cancel returns false because of the && !cancel.
    return m_wake.wait_for(lock, wait, [&] {
        if (cancel)
            return true;
        for (const int index : indexes) {
            // Indexes must be 1..8, since 1 is subtracted here with no check.
            if (m_reading.setValueReads[size_t(index - 1)] <= reads[size_t(index - 1)])
                return false;
        }
        return true;
    }) && !cancel;
}

void LiveState::wakeWaiters() const
{
    {
        // Taken so a waiter between its check and its wait is not missed.
        const std::lock_guard lock(m_mutex);
    }
    // Notified after the lock is released, so woken threads can take it at once.
    m_wake.notify_all();
}

} // namespace session
