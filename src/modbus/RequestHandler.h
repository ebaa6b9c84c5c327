#pragma once

#include "modbus/RegisterMap.h"

#include <QModbusPdu>

namespace session {
class ScaleSession;
}

namespace modbus {

class SessionState;

// What both servers do with a request: answer it from the session's latest
// state, and submit what it asks of the controller to the session, which
// bounds what the faces may queue. A command the session refuses is answered
// with exception 6 (a TARE still pending, a calibration holding the line) or
// 4 (no controller). Nothing here waits for the controller; called on the
// servers' thread.
class RequestHandler {
public:
    RequestHandler(session::ScaleSession &session, const SessionState &state,
                   const RegisterMap &map)
        : m_session(session), m_state(state), m_map(map)
    {
    }

    QModbusResponse answer(const QModbusPdu &request);

private:
    session::ScaleSession &m_session;
    const SessionState &m_state;
    RegisterMap m_map;
};

} // namespace modbus
