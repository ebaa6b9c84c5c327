/*
 * Scans the text one character at a time, collecting the characters that can still continue a
 * number into a string that std::from_chars can read, then converts it. Blanks are skipped
 * wherever they fall, a leading '+' is left out, and D or d becomes 'e'. An exponent marker with
 * no digits after it is cut off. A result beyond double range becomes infinity or a signed zero
 * instead of an error.
 */
#include "link/NumberRule.h"

#include <charconv>
#include <limits>
#include <string>

namespace devicelink {

std::optional<double> findNumber(QStringView text)
{
    std::string number; // the accepted characters, in from_chars' grammar
    bool signSeen = false, pointSeen = false, digitSeen = false;
    bool inExponent = false, exponentSignSeen = false, exponentDigitSeen = false;
    std::size_t mantissaEnd = 0; // length of the number without an unfinished exponent

    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == u' ' || c == u'\t' || c == u'\n')
            continue;
        if (c >= u'0' && c <= u'9') {
            number += static_cast<char>(c);
            if (inExponent)
                exponentDigitSeen = true;
            else
                digitSeen = true;
        } else if ((c == u'+' || c == u'-') && !inExponent && !signSeen && !digitSeen &&
                   !pointSeen) {
            signSeen = true;
            if (c == u'-')
                number += '-';
        } else if ((c == u'+' || c == u'-') && inExponent && !exponentSignSeen &&
                   !exponentDigitSeen) {
            exponentSignSeen = true;
            number += static_cast<char>(c);
        } else if (c == u'.' && !inExponent && !pointSeen) {
            pointSeen = true;
            number += '.';
        } else if ((c == u'E' || c == u'e' || c == u'D' || c == u'd') && !inExponent && digitSeen) {
            // An exponent is taken only after a mantissa digit, so "e5" or ".e5" stops at the e
            // with no digit seen and gives no number.
            inExponent = true;
            mantissaEnd = number.size();
            number += 'e';
        } else {
            break;
        }
    }
    if (!digitSeen)
        return std::nullopt;
    // Example: "12e" or "12e-" sets mantissaEnd to 2, so only "12" is converted.
    if (inExponent && !exponentDigitSeen)
        number.resize(mantissaEnd);

    const char *begin = number.data();
    if (*begin == '+')
        ++begin;
    double value = 0.0;
    const auto [end, error] = std::from_chars(begin, number.data() + number.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // Either too large (infinity) or too small (zero); tell them apart by the exponent.
        const auto e = number.find('e');
        // The search starts at the 'e', so a mantissa sign does not count. Example: "-2e400" has
        // no '-' after its 'e' and starts with '-', giving negative infinity, while "1e-400" gives
        // 0.0.
        const bool tooSmall = e != std::string::npos && number.find('-', e) != std::string::npos;
        const bool negative = number.front() == '-';
        if (tooSmall)
            return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    return value;
}

double readNumber(QStringView text)
{
    return findNumber(text).value_or(0.0);
}

} // namespace devicelink
