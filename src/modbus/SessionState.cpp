/*
 * Keeps a copy of the scale's state, updated from the session's signals, and publishes it under a
 * mutex for the servers' thread. Each signal edits the session thread's own copy through change(),
 * which then tries to publish it. If the lock is busy, a one-shot 1 ms timer tries again, so the
 * latest copy is published without the session thread ever blocking. snapshot() copies the
 * published state and works out the weight's age at the moment of the request.
 */
#include "modbus/SessionState.h"

#include "control/ConnectionCycle.h"
#include "session/ScaleSession.h"

namespace modbus {

namespace {

// Connected and Fault both mean the controller is being polled, so both set connected.
bool polling(session::ScaleSession::State state)
{
    using State = session::ScaleSession::State;
    return state == State::Connected || state == State::Fault;
}

} // namespace

SessionState::SessionState(session::ScaleSession &session, QObject *parent)
    : QObject(parent), m_session(session)
{
    m_next.connected = polling(session.state());
    m_next.pollPeriodMs = control::pollPeriodMs(session.config().sampleTime);
    m_state = m_next;
    m_handOverAgain.setSingleShot(true);
    m_handOverAgain.setInterval(1);
    connect(&m_handOverAgain, &QTimer::timeout, this, &SessionState::handOver);
    connect(&session, &session::ScaleSession::stateChanged, this,
            [this](session::ScaleSession::State state) {
                change([&](ScaleState &next) { next.connected = polling(state); });
            });
    connect(&session, &session::ScaleSession::configApplied, this,
            [this](const config::Config &config) {
                change([&](ScaleState &next) {
                    next.pollPeriodMs = control::pollPeriodMs(config.sampleTime);
                });
            });
    connect(&session, &session::ScaleSession::rowReceived, this,
            [this](const record::WeightRow &row) {
                change([&](ScaleState &next) {
                    // A row without a weight sets fault and NaN but leaves the count and the age
                    // timer alone, so the age keeps growing from the last number.
                    next.fault = !row.weight;
                    next.weight = row.weight.value_or(NoNumber);
                    if (row.weight) {
                        ++next.weightCount;
                        m_nextNumber.start();
                    }
                });
            });
    connect(&session, &session::ScaleSession::weighingStatusChanged, this,
            [this](const devicelink::WeighingStatus &status) {
                change([&](ScaleState &next) {
                    next.stabilityKnown = status.known;
                    next.stable = status.known && status.stable;
                    next.centreOfZero = status.known && status.centreOfZero;
                    next.overRange = status.known && status.overRange;
                    next.underRange = status.known && status.underRange;
                });
            });
    connect(&session, &session::ScaleSession::setValueRead, this, [this](int index, double value) {
        change([&](ScaleState &next) {
            // Indices outside 1..6 are dropped rather than indexing past the array.
            if (index >= 1 && index <= int(next.setValues.size()))
                next.setValues[size_t(index - 1)] = value;
        });
    });
}

template <class Change> void SessionState::change(Change &&change)
{
    change(m_next);
    handOver();
}

void SessionState::handOver()
{
    // A failed tryLock publishes nothing now; the timer's later handOver() copies whatever m_next
    // holds by then, so changes made meanwhile are not lost.
    if (!m_mutex.tryLock()) {
        if (!m_handOverAgain.isActive())
            m_handOverAgain.start();
        return;
    }
    m_state = m_next;
    m_sinceNumber = m_nextNumber;
    m_mutex.unlock();
}

ScaleState SessionState::snapshot() const
{
    const QMutexLocker lock(&m_mutex);
    ScaleState state = m_state;
    // The age is measured now rather than at hand-over, so it stays current between publications;
    // it is -1 until the first number.
    state.weightAgeMs = m_sinceNumber.isValid() ? m_sinceNumber.elapsed() : -1;
    return state;
}

} // namespace modbus
