#pragma once

#include "service/StatusPacer.h"
#include "session/ScaleSession.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

namespace service {

// Tells a service manager (systemd, Type=notify) how the scale is doing:
// ready once the program runs, a status line as the connection changes and
// with the weight, signs of life for its watchdog, and that it stops. The
// signs of life come from the session's own thread, so a program whose
// polling hangs is seen as hung. Without a manager listening it does nothing.
class ServiceNotifier : public QObject {
    Q_OBJECT
public:
    explicit ServiceNotifier(session::ScaleSession &session, QObject *parent = nullptr);

    // READY=1, with the status, as soon as the event loop runs: the settings
    // are read and every server started before has returned from its start
    // and listens. Not waiting for the controller: a scale unplugged is a
    // service that runs and says so.
    void readyWhenRunning();
    // STOPPING=1: the program has begun to end (SIGTERM).
    void stopping();

private:
    void update(StatusPacer::Kind kind);
    void sendHeld();
    QString statusLine() const;
    qint64 now() const { return m_clock.elapsed(); }

    session::ScaleSession &m_session;
    bool m_listening;
    bool m_ready = false;
    StatusPacer m_pacer;
    QElapsedTimer m_clock;
    QTimer m_heldStatus;
    QTimer m_watchdog;
    QString m_failure; // why the port would not serve, while searching
    QString m_reading; // the last weight, or what came instead, while polling
};

} // namespace service
