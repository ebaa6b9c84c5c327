/*
 * Turns received characters into lines one at a time, gathering them until a CR delivers the line.
 * LF is ignored, and a line that reaches MaxLineLength is dropped, with everything after it, until
 * the next CR.
 */
#include "link/LineAssembler.h"

namespace devicelink {

std::optional<QString> LineAssembler::pushSpecial(char c)
{
    constexpr char CR = 13;
    constexpr char LF = 10;
    if (c == LF)
        return std::nullopt;
    if (c == CR) {
        // The CR that ends a discarded line delivers nothing but clears discarding, so the next
        // line starts fresh.
        if (m_discarding) {
            m_discarding = false;
            return std::nullopt;
        }
        // A CR with nothing gathered, as in CR CR, yields no line.
        if (m_length == 0)
            return std::nullopt;
        // Each received byte is one 8-bit character.
        QString line = QString::fromLatin1(m_line.data(), m_length);
        m_length = 0;
        return line;
    }
    if (m_discarding)
        return std::nullopt;
    if (m_length == MaxLineLength) {
        m_length = 0;
        m_discarding = true;
        ++m_discardedLines;
        return std::nullopt;
    }
    m_line[size_t(m_length++)] = c;
    return std::nullopt;
}

} // namespace devicelink
