#include "modbus/SessionState.h"

#include "control/ConnectionCycle.h"
#include "session/ScaleSession.h"

namespace modbus {

namespace {

bool polling(session::ScaleSession::State state)
{
    using State = session::ScaleSession::State;
    return state == State::Connected || state == State::Fault;
}

} // namespace

SessionState::SessionState(session::ScaleSession &session, QObject *parent)
    : QObject(parent), m_session(session)
{
    m_state.connected = polling(session.state());
    m_state.pollPeriodMs = control::pollPeriodMs(session.config().sampleTime);
    connect(&session, &session::ScaleSession::stateChanged, this,
            [this](session::ScaleSession::State state) {
                const QMutexLocker lock(&m_mutex);
                m_state.connected = polling(state);
            });
    connect(&session, &session::ScaleSession::configApplied, this,
            [this](const config::Config &config) {
                const QMutexLocker lock(&m_mutex);
                m_state.pollPeriodMs = control::pollPeriodMs(config.sampleTime);
            });
    connect(&session, &session::ScaleSession::rowReceived, this,
            [this](const record::WeightRow &row) {
                const QMutexLocker lock(&m_mutex);
                m_state.fault = !row.weight;
                m_state.weight = row.weight.value_or(NoNumber);
                if (row.weight) {
                    ++m_state.weightCount;
                    m_sinceNumber.start();
                }
            });
    connect(&session, &session::ScaleSession::weighingStatusChanged, this,
            [this](const devicelink::WeighingStatus &status) {
                const QMutexLocker lock(&m_mutex);
                m_state.stabilityKnown = status.known;
                m_state.stable = status.known && status.stable;
                m_state.centreOfZero = status.known && status.centreOfZero;
                m_state.overRange = status.known && status.overRange;
                m_state.underRange = status.known && status.underRange;
            });
    connect(&session, &session::ScaleSession::setValueRead, this, [this](int index, double value) {
        const QMutexLocker lock(&m_mutex);
        if (index >= 1 && index <= int(m_state.setValues.size()))
            m_state.setValues[size_t(index - 1)] = value;
    });
}

ScaleState SessionState::snapshot() const
{
    const QMutexLocker lock(&m_mutex);
    ScaleState state = m_state;
    state.weightAgeMs = m_sinceNumber.isValid() ? m_sinceNumber.elapsed() : -1;
    return state;
}

} // namespace modbus
