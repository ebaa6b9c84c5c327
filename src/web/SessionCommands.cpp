#include "web/SessionCommands.h"

#include "session/LiveState.h"
#include "session/ScaleSession.h"

namespace web {

SessionCommands::SessionCommands(session::ScaleSession &session)
    : m_session(session), m_live(session.liveState())
{
}

template <typename Command> Admission SessionCommands::queue(Command command)
{
    if (!m_live.snapshot().connected)
        return Admission::Offline;
    session::ScaleSession *session = &m_session;
    QMetaObject::invokeMethod(
        session, [session, command] { command(*session); }, Qt::QueuedConnection);
    return Admission::Accepted;
}

Admission SessionCommands::tare()
{
    return queue([](session::ScaleSession &session) { session.tare(); });
}

Admission SessionCommands::readSetValues()
{
    return queue([](session::ScaleSession &session) { session.readSetValues(); });
}

Admission SessionCommands::writeSetValue(int index, double value)
{
    return queue(
        [index, value](session::ScaleSession &session) { session.sendSetValue(index, value); });
}

} // namespace web
