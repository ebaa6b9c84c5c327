#pragma once

#include "link/DeviceLink.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

// What a program's link does, seen from inside the program: each command as
// it leaves and each line as it comes in, in order, timed on the sender's
// clock. The controller's end of a pseudo-terminal reads a command only when
// its event loop gets round to it, so a busy test process shortens the gaps
// it sees; timed here, a command's time is taken right after its write and
// the pause that follows it, and load can only lengthen a gap.
class LinkTrace : public QObject {
public:
    struct Event {
        enum Kind { Sent, Received } kind;
        QString text;
        qint64 atNs;
    };

    explicit LinkTrace(devicelink::DeviceLink &link, QObject *parent = nullptr) : QObject(parent)
    {
        m_clock.start();
        connect(&link, &devicelink::DeviceLink::commandSent, this,
                [this](const QString &command) { note(Event::Sent, command); });
        connect(&link, &devicelink::DeviceLink::lineReceived, this,
                [this](const QString &line) { note(Event::Received, line); });
    }

    const QList<Event> &events() const { return m_events; }
    QList<Event> sent() const
    {
        QList<Event> commands;
        for (const Event &e : m_events)
            if (e.kind == Event::Sent)
                commands << e;
        return commands;
    }
    void clear() { m_events.clear(); }

    // Milliseconds between two events, to the microsecond.
    static double gapMs(const Event &from, const Event &to)
    {
        return double(to.atNs - from.atNs) / 1e6;
    }

private:
    void note(Event::Kind kind, const QString &text)
    {
        m_events.append({kind, text, m_clock.nsecsElapsed()});
    }

    QElapsedTimer m_clock;
    QList<Event> m_events;
};
