/*
 * Turns weight rows into CSV lines and the header that heads them. It also picks the column set
 * from a file's first line, so rows appended to an older file keep its columns. csvRow joins the
 * time from isoTime, the weight from csvNumber, the reply quoted by csvField and, for the current
 * columns, the state. It then adds CR LF and encodes the whole line as UTF-8.
 */
#include "record/CsvRow.h"

#include "text/NumberText.h"

#include <cstdlib>

namespace record {

namespace {

void appendDigits(QString &out, int value, int width)
{
    // The width is a minimum, never a cut: year 12345 stays five digits, and 7 at width 3 becomes
    // "007".
    out += QString::number(value).rightJustified(width, QLatin1Char('0'));
}

} // namespace

QByteArray csvHeader(CsvColumns columns)
{
    return columns == CsvColumns::Current ? QByteArrayLiteral("time,weight,reply,state\r\n")
                                          : QByteArrayLiteral("time,weight,reply\r\n");
}

QByteArray csvRow(const WeightRow &row, CsvColumns columns)
{
    // Empty both when the row has no weight and when csvNumber finds it too large for a float.
    const QString weight = row.weight ? csvNumber(*row.weight) : QString();
    QString line =
        isoTime(row.time) + QLatin1Char(',') + weight + QLatin1Char(',') + csvField(row.reply);
    if (columns == CsvColumns::Current) {
        line += QLatin1Char(',');
        // Without a status the comma is still written, so the row keeps four fields with an empty
        // state.
        if (row.stable)
            line += *row.stable ? QLatin1String("stable") : QLatin1String("motion");
    }
    return (line + QLatin1String("\r\n")).toUtf8();
}

CsvColumns columnsOf(QByteArrayView firstBytes)
{
    const qsizetype end = firstBytes.indexOf('\n');
    QByteArrayView firstLine = end < 0 ? firstBytes : firstBytes.first(end);
    // Drops the CR of a CR LF header so it compares equal.
    if (firstLine.endsWith('\r'))
        firstLine.chop(1);
    // Anything else, including empty bytes or an unknown header, is taken as the current columns.
    return firstLine == QByteArrayView("time,weight,reply") ? CsvColumns::WithoutState
                                                            : CsvColumns::Current;
}

QString isoTime(const QDateTime &stamp)
{
    // Rows are stamped in UTC, which takes no look at the time zone; they are
    // written in local time.
    const QDateTime time = stamp.timeSpec() == Qt::UTC ? stamp.toLocalTime() : stamp;
    // Formatted by hand: Qt's ISO form leaves the offset out for local time.
    const QDate date = time.date();
    const QTime clock = time.time();
    QString out;
    // The longest form: "2026-12-13T14:03:07.123+01:00" is 29 characters.
    out.reserve(29);
    appendDigits(out, date.year(), 4);
    out += QLatin1Char('-');
    appendDigits(out, date.month(), 2);
    out += QLatin1Char('-');
    appendDigits(out, date.day(), 2);
    out += QLatin1Char('T');
    appendDigits(out, clock.hour(), 2);
    out += QLatin1Char(':');
    appendDigits(out, clock.minute(), 2);
    out += QLatin1Char(':');
    appendDigits(out, clock.second(), 2);
    out += QLatin1Char('.');
    appendDigits(out, clock.msec(), 3);
    // Seconds become minutes; for example -12600 s gives -210, written "-03:30", and an offset of
    // 0 gives "+00:00".
    const int offset = time.offsetFromUtc() / 60;
    out += offset < 0 ? QLatin1Char('-') : QLatin1Char('+');
    appendDigits(out, std::abs(offset) / 60, 2);
    out += QLatin1Char(':');
    appendDigits(out, std::abs(offset) % 60, 2);
    return out;
}

QString csvNumber(double weight)
{
    if (!text::fitsFloat(weight))
        return {};
    return text::realAsPlainText(static_cast<float>(weight));
}

QString csvField(const QString &text)
{
    const bool needsQuotes = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                             text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
    if (!needsQuotes)
        return text;
    QString quoted = text;
    // For example a"b, which holds a quote, is written "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace record
