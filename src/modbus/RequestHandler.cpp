#include "modbus/RequestHandler.h"

#include "modbus/SessionState.h"
#include "session/ScaleSession.h"

namespace modbus {

QModbusResponse RequestHandler::answer(const QModbusPdu &request)
{
    Answer answer = m_map.answer(request, m_state.snapshot());
    session::ScaleSession *session = &m_session;
    for (const Command &command : answer.commands) {
        // Run on the session's own thread, after what it is doing now.
        QMetaObject::invokeMethod(
            session,
            [session, command] {
                switch (command.kind) {
                case Command::Tare:
                    session->tare();
                    break;
                case Command::ReadSetValues:
                    session->readSetValues();
                    break;
                case Command::WriteSetValue:
                    session->sendSetValue(command.setValue, command.value);
                    break;
                }
            },
            Qt::QueuedConnection);
    }
    return answer.response;
}

} // namespace modbus
