#include "modbus/RequestHandler.h"

#include "modbus/SessionState.h"
#include "session/ScaleSession.h"

namespace modbus {

QModbusResponse RequestHandler::answer(const QModbusPdu &request)
{
    Answer answer = m_map.answer(request, m_state.snapshot());
    for (const Command &command : answer.commands) {
        switch (command.kind) {
        case Command::Tare:
            m_session.tare();
            break;
        case Command::ReadSetValues:
            m_session.readSetValues();
            break;
        case Command::WriteSetValue:
            m_session.sendSetValue(command.setValue, command.value);
            break;
        }
    }
    return answer.response;
}

} // namespace modbus
