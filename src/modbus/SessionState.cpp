#include "modbus/SessionState.h"

#include "session/LiveState.h"
#include "session/ScaleSession.h"

namespace modbus {

SessionState::SessionState(session::ScaleSession &session, QObject *parent)
    : QObject(parent), m_live(session.liveState())
{
}

ScaleState SessionState::snapshot() const
{
    const session::Reading reading = m_live.snapshot();
    ScaleState state;
    state.connected = reading.connected;
    state.fault = reading.fault && reading.time.isValid();
    state.weight = reading.weight.value_or(NoNumber);
    state.weightCount = std::uint16_t(reading.weightReplies);
    state.weightAgeMs = reading.weightAgeMs;
    state.pollPeriodMs = reading.pollPeriodMs;
    const devicelink::WeighingStatus &status = reading.status;
    state.stabilityKnown = status.known;
    state.stable = status.known && status.stable;
    state.centreOfZero = status.known && status.centreOfZero;
    state.overRange = status.known && status.overRange;
    state.underRange = status.known && status.underRange;
    for (size_t i = 0; i < state.setValues.size(); ++i)
        state.setValues[i] = reading.setValues[i].value_or(NoNumber);
    return state;
}

} // namespace modbus
