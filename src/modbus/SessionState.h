#pragma once

#include "modbus/RegisterMap.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QTimer>

namespace session {
class ScaleSession;
}

namespace modbus {

// The scale as the registers show it, kept from the session's signals so a
// request is answered at once, without asking the controller. Kept on the
// session's thread; snapshot() may be called from the servers' thread.
//
// The session's thread never waits for the servers' thread: a change is
// handed over only when the lock is free, else a millisecond later. The
// servers' thread runs behind polling, and one preempted while holding the
// lock would otherwise hold up a poll until it ran again.
class SessionState : public QObject {
    Q_OBJECT
public:
    explicit SessionState(session::ScaleSession &session, QObject *parent = nullptr);

    ScaleState snapshot() const;

private:
    template <class Change> void change(Change &&change);
    void handOver();

    const session::ScaleSession &m_session;
    ScaleState m_next;          // the session's thread's own copy
    QElapsedTimer m_nextNumber; // since the last number, on that thread
    QTimer m_handOverAgain;
    mutable QMutex m_mutex; // guards the two below
    ScaleState m_state;
    QElapsedTimer m_sinceNumber;
};

} // namespace modbus
