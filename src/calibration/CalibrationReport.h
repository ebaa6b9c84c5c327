#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// The record a calibration leaves beside the settings file, one row per known
// load and one for the weight as left, appended run after run; a run's rows
// carry the time it ended:
//
//   time,kind,mass_kg,reading_kg,old_sv02,new_sv02
//   2026-12-13T14:03:12.623+01:00,point,5,6.4,2,1.25
//   2026-12-13T14:03:12.623+01:00,as-left,5,5.001,2,1.25
//
// A run that stopped after the new factor went out, before it was seen in
// place, ends with a row of its own kind and no weight; one that then put
// the old factor back adds a row saying so:
//
//   2026-12-13T14:05:40.112+01:00,"factor sent, not verified",,,2,1.25
//   2026-12-13T14:05:52.901+01:00,restored,,,2,1.25
namespace calibration {

struct ReportRow {
    enum Kind { Point, AsLeft, NotVerified, Restored };
    QDateTime time;
    Kind kind;
    double massKg;    // not written for NotVerified and Restored
    double readingKg; // a point with the old factor, as left with the new one
    double oldFactor;
    double newFactor;
};

QByteArray reportHeader();
// With "." as the point in every locale and CR LF, as the recording's rows;
// the new factor as it was sent.
QByteArray reportRow(const ReportRow &row);

// "<settings base name>.calibration.csv" in the settings file's folder.
QString reportPath(const QString &iniPath);

// Appends the rows with one write, the header first when the file is new or
// empty. False with the reason (naming the file) when it cannot be written.
bool appendReport(const QString &path, const QList<ReportRow> &rows, QString *reason);

} // namespace calibration
