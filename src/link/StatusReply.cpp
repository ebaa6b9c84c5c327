/*
 * Reads the three letters of an "ST01=" line into a WeighingStatus, with known set only when every
 * letter is one the controller uses.
 */
#include "link/StatusReply.h"

namespace devicelink {

std::optional<WeighingStatus> parseStatusReply(const QString &line)
{
    if (!line.startsWith(QLatin1String("ST01=")))
        return std::nullopt;
    const QStringView letters = QStringView(line).mid(5);
    // Anything but exactly three letters, such as "ST01=SZ", is still an ST01 reply, but it gives
    // a status whose known is false.
    if (letters.size() != 3)
        return WeighingStatus{};
    const QChar motion = letters[0], zero = letters[1], range = letters[2];
    if ((motion != u'S' && motion != u'M') || (zero != u'Z' && zero != u'-') ||
        (range != u'O' && range != u'U' && range != u'E' && range != u'-'))
        return WeighingStatus{};
    WeighingStatus status;
    status.known = true;
    status.noCell = range == u'E';
    // Without a cell nothing is weighed, whatever the first letter says.
    status.stable = motion == u'S' && !status.noCell;
    status.centreOfZero = zero == u'Z';
    status.overRange = range == u'O';
    status.underRange = range == u'U';
    return status;
}

} // namespace devicelink
