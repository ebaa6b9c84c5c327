#pragma once

#include "modbus/RegisterMap.h"

#include <QObject>

namespace session {
class LiveState;
class ScaleSession;
} // namespace session

namespace modbus {

// The scale as the registers show it, taken from the session's live state
// (the one the other faces answer from) so a request is answered at once,
// without asking the controller. snapshot() may be called from the servers'
// thread.
class SessionState : public QObject {
    Q_OBJECT
public:
    explicit SessionState(session::ScaleSession &session, QObject *parent = nullptr);

    ScaleState snapshot() const;

private:
    const session::LiveState &m_live;
};

} // namespace modbus
