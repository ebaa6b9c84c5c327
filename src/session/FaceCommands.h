#pragma once

#include <QMutex>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace session {

// What a face (Modbus, HTTP) asks of the controller.
struct FaceCommand {
    enum Kind { Tare, ReadSetValues, WriteSetValue };
    Kind kind = Tare;
    int index = 0;    // WriteSetValue: 1..8
    double value = 0; // WriteSetValue: already a value the controller takes

    friend bool operator==(const FaceCommand &, const FaceCommand &) = default;
};

// How the session took a face's command. Busy: a TARE is still pending.
// Calibrating: a calibration has the controller to itself. Offline: no
// controller is being polled.
enum class Admission { Accepted, Busy, Calibrating, Offline };

// What the faces may put before the controller, bounded so that a client
// writing as fast as it can neither delays the polls nor has a command go
// out long after it was answered: at most one TARE pending, the latest value
// of each set value, one reading of the set values, and nothing that would
// change nothing. submit() may be called from any thread; the rest is for
// the session's thread, which takes the commands one at a time as the line
// has room.
class FaceQueue {
public:
    // wake is called, outside the lock, when a command starts waiting in an
    // empty queue.
    explicit FaceQueue(std::function<void()> wake) : m_wake(std::move(wake)) {}

    Admission submit(const FaceCommand &command);
    // The next command to send, taken out of the queue; a set value taken is
    // the value the controller holds from then on.
    std::optional<FaceCommand> take();
    bool hasPending() const;

    // A controller is polled (Connected or Fault) or not. Nothing waits for a
    // controller that has gone: what was pending is dropped, and what it held
    // is forgotten.
    void setOnline(bool online);
    // A calibration holds the line: what was pending is dropped.
    void setCalibrating(bool calibrating);
    // SVnn went out or was read back with this value.
    void setValueHeld(int index, double value);
    // A weight poll went out: a TARE sent before it is no longer pending.
    void pollSent();

private:
    // A TARE waits in the queue, or has gone out and waits for the poll that
    // shows its effect.
    enum class TareState { None, Queued, Sent };

    void dropPending();

    std::function<void()> m_wake;
    mutable QMutex m_mutex; // guards everything below
    bool m_online = false;
    bool m_calibrating = false;
    TareState m_tare = TareState::None;
    std::vector<FaceCommand> m_pending; // in the order asked for
    // As the controller holds them, once sent or read back; compared as the
    // 32-bit floats a PLC writes.
    std::array<std::optional<float>, 9> m_held{};
};

} // namespace session
