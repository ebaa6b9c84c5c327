/*
 * Wraps each HTTP command as a session::FaceCommand, with index and value where it has them, and
 * returns submit's Admission unchanged.
 */
#include "web/SessionCommands.h"

#include "session/ScaleSession.h"

namespace web {

Admission SessionCommands::tare()
{
    return m_session.submit({session::FaceCommand::Tare});
}

Admission SessionCommands::readSetValues()
{
    return m_session.submit({session::FaceCommand::ReadSetValues});
}

Admission SessionCommands::writeSetValue(int index, double value)
{
    return m_session.submit({session::FaceCommand::WriteSetValue, index, value});
}

} // namespace web
