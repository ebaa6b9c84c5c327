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
    // The controller's own weighing status (stable, stability known, centre
    // of zero, over and under range). The session does not keep it yet, so
    // the five bits read 0, as for a controller that does not report it.
    void addWeighingStatus(ScaleState &state) const;

    const session::ScaleSession &m_session;
    mutable QMutex m_mutex; // guards the two below
    ScaleState m_state;
    QElapsedTimer m_sinceNumber;
};

} // namespace modbus
