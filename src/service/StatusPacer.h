#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace service {

// Paces the status line a service manager shows (`systemctl status`): a
// change of where the connection stands goes at once, a new weight at most
// once a second, and a line the same as the last one sent never. A weight
// held back goes when its second is over, unless a newer line replaced it,
// so the status never stays on an old weight. Pure: the caller gives the
// time, in milliseconds from any start.
class StatusPacer {
public:
    enum class Kind { Change, Reading };
    static constexpr qint64 ReadingIntervalMs = 1000;

    // The line to send now, if any.
    std::optional<QString> offer(const QString &line, Kind kind, qint64 nowMs);
    // When the reading held back is due; nothing while none is held.
    std::optional<qint64> heldDueAt() const;
    // The reading held back, once it is due.
    std::optional<QString> takeHeld(qint64 nowMs);

private:
    QString send(const QString &line);

    QString m_lastSent;
    std::optional<qint64> m_lastReadingAt;
    std::optional<QString> m_held;
};

} // namespace service
