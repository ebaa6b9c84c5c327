#pragma once

#include <QByteArrayView>
#include <QString>
#include <array>
#include <optional>

namespace platform {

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
    std::optional<QString> push(char c)
    {
        // The common case, a character inside a line, stays inline.
        if (c != '\r' && c != '\n' && !m_discarding && m_length < MaxLineLength) {
            m_line[size_t(m_length++)] = c;
            return std::nullopt;
        }
        return pushSpecial(c);
    }

    QByteArrayView pending() const { return {m_line.data(), m_length}; }
    quint64 discardedLines() const { return m_discardedLines; }

private:
    // Line ends, and characters past the bound.
    std::optional<QString> pushSpecial(char c);

    std::array<char, MaxLineLength> m_line{};
    qsizetype m_length = 0;
    bool m_discarding = false;
    quint64 m_discardedLines = 0;
};

} // namespace platform
