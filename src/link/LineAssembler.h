#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace devicelink {

// Builds the controller's CR-terminated lines from received characters. LF is
// dropped and empty lines are never delivered. The partial line survives
// between notifications and port restarts.
//
// A line that outgrows MaxLineLength (noise at the wrong baud rate, a device
// that never sends CR) is thrown away together with everything up to the next
// CR, so memory stays bounded and the next good line comes through whole.
class LineAssembler {
public:
    static constexpr qsizetype MaxLineLength = 4096;

    // Returns a complete line when c ends one.
    std::optional<QString> push(char c);

    const QByteArray &pending() const { return m_line; }
    bool discarding() const { return m_discarding; }
    quint64 discardedLines() const { return m_discardedLines; }

private:
    QByteArray m_line;
    bool m_discarding = false;
    quint64 m_discardedLines = 0;
};

} // namespace devicelink
