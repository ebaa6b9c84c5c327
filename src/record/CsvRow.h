#pragma once

#include "record/WeightRow.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

// The recording's rows, as a spreadsheet reads them (RFC 4180): UTF-8, fields
// separated by commas, lines ended by CR LF.
//
//   time,weight,reply,state
//   2026-12-13T14:03:07.123+01:00,12.34,PV01=12.34,stable
namespace record {

// The columns of a recording. A file begun by an earlier version, without the
// state, goes on in its own columns, so every row of a file has the same.
enum class CsvColumns { Current, WithoutState };

// "time,weight,reply,state" (or without ",state") and its line end.
QByteArray csvHeader(CsvColumns columns = CsvColumns::Current);

// One row for an answer to a weight poll: when, the number (an empty field
// when the answer held none), the reply line as it came, and "stable",
// "motion" or nothing when the controller reports no status; with its line end.
QByteArray csvRow(const WeightRow &row, CsvColumns columns = CsvColumns::Current);

// The columns of a recording that begins with these bytes: those without the
// state when its first line is the earlier header, otherwise the current ones.
CsvColumns columnsOf(QByteArrayView firstBytes);

// The time in the time's own zone, ISO 8601 with milliseconds and the offset
// from UTC: "2026-12-13T14:03:07.123+01:00". A time in UTC, as rows are
// stamped, is written in local time.
QString isoTime(const QDateTime &stamp);

// The weight as the window shows it (through single precision, the shortest
// form that reads back as the same float, at most 7 significant digits) but
// always with "." as the point: "12.34", "-0.5", "1.5E+08". Empty for a value
// a float cannot hold (the window shows "Overflow").
QString csvNumber(double weight);

// The text, in double quotes with its quotes doubled when it holds a comma, a
// double quote, a CR or an LF; otherwise as it is.
QString csvField(const QString &text);

} // namespace record
