#pragma once

#include <QObject>

namespace session {
class LiveState;
class ScaleSession;
} // namespace session

namespace web {

// Whether the session took a command.
enum class Admission { Accepted, Busy, Calibrating, Offline };

// The HTTP face's way into the session's queue: each command goes to the
// session's thread, after what it is doing, as a click would; none reaches
// the port from here. Callable from the server's threads; answers at once.
class SessionCommands {
public:
    explicit SessionCommands(session::ScaleSession &session);

    Admission tare();
    Admission readSetValues();
    Admission writeSetValue(int index, double value);

private:
    template <typename Command> Admission queue(Command command);

    session::ScaleSession &m_session;
    const session::LiveState &m_live;
};

} // namespace web
