#pragma once

#include "ControllerPeer.h"

#include <QByteArray>
#include <QList>
#include <memory>

// A controller played on a ControllerPeer, one reading per poll (the last one
// held): "AT" gets "OK", "PV01?" the reading's weight line, and, when it
// reports its status, "ST01?" the reading's letters and "SV07?" its division.
// Set values are answered as they were asked or sent. A reading without
// letters leaves that poll's "ST01?" unanswered.
class ScriptedScale {
public:
    struct Reading {
        QByteArray line;   // "PV01=2.000" or a fault line
        QByteArray status; // "S--", or empty
    };

    ScriptedScale(ControllerPeer &peer, const QList<Reading> &readings, bool speaksStatus)
        : m_state(std::make_shared<State>(State{readings, speaksStatus}))
    {
        peer.setResponder([state = m_state](const QString &command) -> QByteArray {
            if (command == QLatin1String("AT"))
                return "OK\r\n";
            if (command == QLatin1String("PV01?")) {
                state->current = state->readings.value(state->polls, state->readings.last());
                ++state->polls;
                return state->current.line + "\r\n";
            }
            const bool known = state->speaksStatus ||
                               (command.size() > 4 && command.startsWith(QLatin1String("SV0")) &&
                                command.at(3) >= u'1' && command.at(3) <= u'6');
            if (!known)
                return {};
            if (command == QLatin1String("ST01?")) {
                const QByteArray letters = state->polls == 0 ? "SZ-" : state->current.status;
                return letters.isEmpty() ? QByteArray() : "ST01=" + letters + "\r\n";
            }
            if (command == QLatin1String("SV07?"))
                return "SV07=0.005\r\n";
            if (command.startsWith(QLatin1String("SV0")) && command.endsWith(u'?'))
                return command.left(4).toLatin1() + "=1\r\n";
            if (command.startsWith(QLatin1String("SV0")))
                return command.toLatin1() + "\r\n";
            return {};
        });
    }
    int polls() const { return m_state->polls; }

private:
    struct State {
        QList<Reading> readings;
        bool speaksStatus;
        int polls = 0;
        Reading current{};
    };
    std::shared_ptr<State> m_state;
};
