#include "link/LineAssembler.h"

namespace devicelink {

std::optional<QString> LineAssembler::push(char c)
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
        if (m_line.isEmpty())
            return std::nullopt;
        // Each received byte is one 8-bit character.
        QString line = QString::fromLatin1(m_line);
        m_line.clear();
        return line;
    }
    if (m_discarding)
        return std::nullopt;
    if (m_line.size() >= MaxLineLength) {
        m_line.clear();
        m_line.squeeze();
        m_discarding = true;
        ++m_discardedLines;
        return std::nullopt;
    }
    m_line.append(c);
    return std::nullopt;
}

} // namespace devicelink
