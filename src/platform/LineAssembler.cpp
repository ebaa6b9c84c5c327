#include "platform/LineAssembler.h"

namespace platform {

std::optional<QString> LineAssembler::pushSpecial(char c)
{
    constexpr char CR = 13;
    constexpr char LF = 10;
    if (c == LF)
        return std::nullopt;
    if (c == CR) {
        if (m_discarding) {
            m_discarding = false;
            return std::nullopt;
        }
        if (m_length == 0)
            return std::nullopt;
        // Each received byte is one 8-bit character.
        QString line = QString::fromLatin1(m_line.data(), m_length);
        m_length = 0;
        return line;
    }
    // Any other character gets here only when the line is being thrown away
    // already, or has just outgrown the bound.
    if (!m_discarding) {
        m_length = 0;
        m_discarding = true;
        ++m_discardedLines;
    }
    return std::nullopt;
}

} // namespace platform
