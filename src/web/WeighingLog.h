#pragma once

#include "record/OnePerWeighing.h"
#include "record/WeightRow.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <cstdint>
#include <deque>
#include <mutex>

namespace session {
class ScaleSession;
}

namespace web {

struct Weighing {
    QDateTime time; // UTC
    double weight = 0;
    bool stable = true;
};

// The latest weighings, one per weighing as --record-stable keeps them
// whatever the recording does, newest first. Fed on the session's thread;
// read from the server's.
class WeighingLog : public QObject {
    Q_OBJECT
public:
    static constexpr int Kept = 1000;

    explicit WeighingLog(session::ScaleSession &session, QObject *parent = nullptr);

    // The row, taken if it is a new weighing; the division d in kg.
    void take(const record::WeightRow &row, double division);
    QList<Weighing> latest(int count) const;
    std::uint64_t total() const;

private:
    record::OnePerWeighing m_rule;
    mutable std::mutex m_mutex;       // guards the two below
    std::deque<Weighing> m_weighings; // newest first
    std::uint64_t m_total = 0;
};

} // namespace web
