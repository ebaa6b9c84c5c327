#pragma once

#include "session/FaceCommands.h"

namespace session {
class ScaleSession;
} // namespace session

namespace web {

using session::Admission;

// The HTTP face's way into the session: each command is submitted to the
// faces' queue, which answers at once and sends it on the session's thread;
// nothing reaches the port from here. Callable from the server's threads.
class SessionCommands {
public:
    explicit SessionCommands(session::ScaleSession &session) : m_session(session) {}

    Admission tare();
    Admission readSetValues();
    // index 1..6, a value the controller takes (session rules).
    Admission writeSetValue(int index, double value);

private:
    session::ScaleSession &m_session;
};

} // namespace web
