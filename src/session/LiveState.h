#pragma once

#include "link/StatusReply.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace session {

class ScaleSession;

// The scale as its faces (Modbus, HTTP) show it: one copy kept from the
// session's signals, so every face answers at once from the same poll.
struct Reading {
    bool connected = false; // a controller is being polled
    bool speaksStatus = false;
    // The latest answer to a poll: its time (UTC), its number when it held
    // one, and the controller's own line when it was a fault.
    QDateTime time;
    std::optional<double> weight;
    bool fault = false;                // the latest answer held no number
    QString faultLine;                 // the controller's line while its fault lasts
    std::int64_t weightAgeMs = -1;     // since the last number; -1 before any
    devicelink::WeighingStatus status; // with the latest weight, when reported
    double division = 0.001;           // kg: the controller's SV07, or its decimals
    QString statusText;                // the status line's text
    int pollPeriodMs = 1000;
    std::uint64_t weightReplies = 0; // weight replies with a number
    std::uint64_t faultReplies = 0;  // polls answered with a fault or no number
    std::uint64_t tares = 0;         // tares sent to the controller
    // SV01..SV08 as last read, and how many times each has been read.
    std::array<std::optional<double>, 8> setValues;
    std::array<std::uint64_t, 8> setValueReads{};
    // Counts every change a face shows (a reply, a connection's change).
    std::uint64_t changes = 0;
};

// Kept on the session's thread; snapshot() and the waits may be called from
// any thread (the servers').
class LiveState : public QObject {
    Q_OBJECT
public:
    explicit LiveState(ScaleSession &session, QObject *parent = nullptr);
    ~LiveState() override;

    Reading snapshot() const;
    // Waits until the state has changed since `changes`, the wait ends or
    // `cancel` is set (and wakeWaiters() called); the snapshot either way.
    Reading waitForChange(std::uint64_t changes, std::chrono::milliseconds wait,
                          const std::atomic<bool> &cancel) const;
    // Waits until each set value in `indexes` (1..8) has been read more times
    // than `reads` says; false when the wait ended or `cancel` was set first.
    bool waitForSetValues(const std::array<std::uint64_t, 8> &reads, const QList<int> &indexes,
                          std::chrono::milliseconds wait, const std::atomic<bool> &cancel) const;
    // Wakes every waiter to look at its cancel flag.
    void wakeWaiters() const;

signals:
    // Emitted on the session's thread after each change.
    void changed();

private:
    // Applies the change under the lock. A change the faces show (shown: a
    // reply, the connection) counts as one and wakes the waiters.
    template <typename Change> void update(Change change, bool shown);

    const ScaleSession &m_session;
    mutable std::condition_variable m_wake;
    mutable std::mutex m_mutex; // guards the two below
    Reading m_reading;
    QElapsedTimer m_sinceNumber;
};

} // namespace session
