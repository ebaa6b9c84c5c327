/*
 * Turns each Modbus request into a response from the register map, then submits the map's commands
 * to the session one at a time. The first refusal replaces the whole response with an exception.
 */
#include "modbus/RequestHandler.h"

#include "modbus/SessionState.h"
#include "session/ScaleSession.h"

namespace modbus {

namespace {

session::FaceCommand faceCommand(const Command &command)
{
    switch (command.kind) {
    case Command::Tare:
        return {session::FaceCommand::Tare};
    case Command::ReadSetValues:
        return {session::FaceCommand::ReadSetValues};
    case Command::WriteSetValue:
        break;
    }
    // WriteSetValue leaves the switch to reach this return, which carries its SV number and value;
    // the other kinds need neither.
    return {session::FaceCommand::WriteSetValue, command.setValue, command.value};
}

} // namespace

QModbusResponse RequestHandler::answer(const QModbusPdu &request)
{
    Answer answer = m_map.answer(request, m_state.snapshot());
    for (const Command &command : answer.commands) {
        // A refusal ends the loop, but commands accepted before it stay with the session.
        switch (m_session.submit(faceCommand(command))) {
        case session::Admission::Accepted:
            break;
        case session::Admission::Busy:
        case session::Admission::Calibrating:
            // A TARE still pending, or a calibration holding the line: the
            // PLC may try again later.
            return QModbusExceptionResponse(request.functionCode(), QModbusPdu::ServerDeviceBusy);
        case session::Admission::Offline:
            return QModbusExceptionResponse(request.functionCode(),
                                            QModbusPdu::ServerDeviceFailure);
        }
    }
    return answer.response;
}

} // namespace modbus
