/*
 * Keeps the newest Kept weighings admitted by m_rule from the session's rows, plus a count of
 * every weighing admitted. take runs on the session's thread, while latest and total run on the
 * server's; one mutex covers the deque and the count.
 */
#include "web/WeighingLog.h"

#include "session/ScaleSession.h"

namespace web {

WeighingLog::WeighingLog(session::ScaleSession &session, QObject *parent) : QObject(parent)
{
    connect(&session, &session::ScaleSession::rowReceived, this,
            [this, &session](const record::WeightRow &row) {
                // When the session knows no division yet, the rule is given 0.001 kg.
                take(row, session.division().value_or(0.001));
            });
}

void WeighingLog::take(const record::WeightRow &row, double division)
{
    if (!m_rule.admits(row, division))
        return;
    const std::lock_guard lock(m_mutex);
    m_weighings.push_front({row.time, *row.weight, row.stable.value_or(false)});
    // Past Kept entries the oldest drops off the back, but m_total still counts it.
    if (m_weighings.size() > size_t(Kept))
        m_weighings.pop_back();
    ++m_total;
}

QList<Weighing> WeighingLog::latest(int count) const
{
    const std::lock_guard lock(m_mutex);
    QList<Weighing> list;
    for (size_t i = 0; i < m_weighings.size() && i < size_t(count); ++i)
        list << m_weighings[i];
    return list;
}

std::uint64_t WeighingLog::total() const
{
    const std::lock_guard lock(m_mutex);
    return m_total;
}

} // namespace web
