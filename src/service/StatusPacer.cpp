/*
 * Keeps the last line sent, the time the last reading went out, and at most one reading held back.
 * offer() sends a Change at once. It sends a Reading only after ReadingIntervalMs; otherwise it
 * keeps the newest reading as the held one. heldDueAt() and takeHeld() let the caller release that
 * reading later. Every line goes out through send(), which records it for the repeat check.
 */
#include "service/StatusPacer.h"

namespace service {

std::optional<QString> StatusPacer::offer(const QString &line, Kind kind, qint64 nowMs)
{
    if (line == m_lastSent) {
        m_held.reset(); // back where it was: what was held is older
        return std::nullopt;
    }
    if (kind == Kind::Change) {
        m_held.reset();
        return send(line);
    }
    // A reading sent at 2000 ms followed by one at 2400 ms: the second is held, due at 3000 ms.
    if (m_lastReadingAt && nowMs - *m_lastReadingAt < ReadingIntervalMs) {
        m_held = line;
        return std::nullopt;
    }
    m_lastReadingAt = nowMs;
    return send(line);
}

std::optional<qint64> StatusPacer::heldDueAt() const
{
    if (!m_held)
        return std::nullopt;
    // m_held is set only after a reading has been timed, so value_or(0) does not decide the
    // result.
    return m_lastReadingAt.value_or(0) + ReadingIntervalMs;
}

std::optional<QString> StatusPacer::takeHeld(qint64 nowMs)
{
    const std::optional<qint64> due = heldDueAt();
    if (!due || nowMs < *due)
        return std::nullopt;
    m_lastReadingAt = nowMs;
    // Empties the held slot in the same step that sends it.
    return send(*std::exchange(m_held, std::nullopt));
}

QString StatusPacer::send(const QString &line)
{
    m_lastSent = line;
    return line;
}

} // namespace service
