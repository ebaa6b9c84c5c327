#pragma once

#include "modbus/RegisterMap.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>

namespace session {
class ScaleSession;
}

namespace modbus {

// The scale as the registers show it, kept from the session's signals so a
// request is answered at once, without asking the controller. Kept on the
// session's thread; snapshot() may be called from the servers' thread.
class SessionState : public QObject {
    Q_OBJECT
public:
    explicit SessionState(session::ScaleSession &session, QObject *parent = nullptr);

    ScaleState snapshot() const;

private:
    const session::ScaleSession &m_session;
    mutable QMutex m_mutex; // guards the two below
    ScaleState m_state;
    QElapsedTimer m_sinceNumber;
};

} // namespace modbus
