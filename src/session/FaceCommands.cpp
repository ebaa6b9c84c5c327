/*
 * Queues the faces' commands for the controller, with all state guarded by m_mutex. submit()
 * refuses, merges or appends a command. take() pops the oldest command and records its effect.
 * setOnline() and setCalibrating() drop what waits. A TARE goes from None to Queued in submit(),
 * to Sent in take(), and back to None in pollSent(). A second TARE is therefore Busy until a
 * weight poll has gone out after the first.
 */
#include "session/FaceCommands.h"

#include <algorithm>

namespace session {

Admission FaceQueue::submit(const FaceCommand &command)
{
    // The wake call is decided under the lock but made after it is released.
    bool wake = false;
    {
        const QMutexLocker lock(&m_mutex);
        if (!m_online)
            return Admission::Offline;
        if (m_calibrating)
            return Admission::Calibrating;
        const bool wasEmpty = m_pending.empty();
        switch (command.kind) {
        case FaceCommand::Tare:
            if (m_tare != TareState::None)
                return Admission::Busy;
            m_tare = TareState::Queued;
            m_pending.push_back(command);
            break;
        case FaceCommand::ReadSetValues:
            // One reading answers every request made before it goes out.
            if (std::none_of(m_pending.begin(), m_pending.end(), [](const FaceCommand &p) {
                    return p.kind == FaceCommand::ReadSetValues;
                }))
                m_pending.push_back({FaceCommand::ReadSetValues});
            break;
        case FaceCommand::WriteSetValue: {
            // The array has 9 slots and slot 0 is unused, so valid indexes run 1..8.
            Q_ASSERT(command.index >= 1 && command.index < int(m_held.size()));
            if (command.index < 1 || command.index >= int(m_held.size()))
                return Admission::Busy; // no such set value: it can never be sent
            const auto waiting =
                std::find_if(m_pending.begin(), m_pending.end(), [&](const FaceCommand &p) {
                    return p.kind == FaceCommand::WriteSetValue && p.index == command.index;
                });
            const auto &held = m_held[size_t(command.index)];
            // Compared as float: a held 0.1f and a requested 0.1 are equal, so no write is queued.
            const bool holds = held && *held == float(command.value);
            // A pending write of 5 to SV03 becomes 7 when 7 is submitted. It disappears when the
            // held value, say 2, is submitted.
            if (waiting != m_pending.end()) {
                // The latest write wins; one back to the value held undoes it.
                if (holds)
                    m_pending.erase(waiting);
                else
                    waiting->value = command.value;
            } else if (!holds) {
                m_pending.push_back(command);
            }
            break;
        }
        }
        // Wakes only when the queue goes from empty to not empty; later commands join the same
        // batch.
        wake = wasEmpty && !m_pending.empty();
    }
    if (wake && m_wake)
        m_wake();
    return Admission::Accepted;
}

std::optional<FaceCommand> FaceQueue::take()
{
    const QMutexLocker lock(&m_mutex);
    if (m_pending.empty())
        return std::nullopt;
    const FaceCommand command = m_pending.front();
    m_pending.erase(m_pending.begin());
    if (command.kind == FaceCommand::Tare)
        m_tare = TareState::Sent;
    else if (command.kind == FaceCommand::WriteSetValue)
        m_held[size_t(command.index)] = float(command.value);
    return command;
}

bool FaceQueue::hasPending() const
{
    const QMutexLocker lock(&m_mutex);
    return !m_pending.empty();
}

void FaceQueue::setOnline(bool online)
{
    const QMutexLocker lock(&m_mutex);
    if (online == m_online)
        return;
    m_online = online;
    if (!online) {
        dropPending();
        // Held values are forgotten, so after a reconnect every write goes out again.
        m_held = {};
    }
}

void FaceQueue::setCalibrating(bool calibrating)
{
    const QMutexLocker lock(&m_mutex);
    m_calibrating = calibrating;
    // Calibration drops what waits but keeps the held values.
    if (calibrating)
        dropPending();
}

void FaceQueue::setValueHeld(int index, double value)
{
    const QMutexLocker lock(&m_mutex);
    if (index >= 1 && index < int(m_held.size()))
        m_held[size_t(index)] = float(value);
}

void FaceQueue::pollSent()
{
    const QMutexLocker lock(&m_mutex);
    if (m_tare == TareState::Sent)
        m_tare = TareState::None;
}

// Callers already hold m_mutex.
void FaceQueue::dropPending()
{
    m_pending.clear();
    m_tare = TareState::None;
}

} // namespace session
