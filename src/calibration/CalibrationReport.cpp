/*
 * Builds and appends the calibration report. reportPath() places the report beside the settings
 * file, and reportHeader() and reportRow() turn rows into CSV text ending in CR LF. appendReport()
 * gathers the opening from record::appendOpening and every row into one buffer, then writes that
 * buffer in a single call.
 */
#include "calibration/CalibrationReport.h"

#include "text/NumberText.h"

#include "calibration/CalibrationRules.h"
#include "record/CsvRow.h"
#include "record/Recorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace calibration {

QByteArray reportHeader()
{
    return QByteArrayLiteral("time,kind,mass_kg,reading_kg,old_sv02,new_sv02\r\n");
}

QByteArray reportRow(const ReportRow &row)
{
    // Indexed by ReportRow::Kind, so this order must match the enum: Point, AsLeft, NotVerified,
    // Restored. The third label holds a comma, which is why it goes through csvField.
    static const QString kinds[] = {QStringLiteral("point"), QStringLiteral("as-left"),
                                    QStringLiteral("factor sent, not verified"),
                                    QStringLiteral("restored")};
    // Only Point and AsLeft carry a weighing. The other kinds leave the mass and reading fields
    // empty, which gives the ",," of the example rows.
    const bool weighed = row.kind == ReportRow::Point || row.kind == ReportRow::AsLeft;
    const QStringList fields = {
        record::isoTime(row.time),
        record::csvField(kinds[row.kind]),
        weighed ? record::csvNumber(row.massKg) : QString(),
        weighed ? record::csvNumber(row.readingKg) : QString(),
        record::csvNumber(row.oldFactor),
        factorText(row.newFactor),
    };
    return (fields.join(QLatin1Char(',')) + QLatin1String("\r\n")).toUtf8();
}

QString reportPath(const QString &iniPath)
{
    const QFileInfo settings(iniPath);
    // Example: /home/u/scale.ini gives /home/u/scale.calibration.csv. completeBaseName keeps
    // everything before the last dot, so a.b.ini gives a.b.calibration.csv.
    return settings.dir().filePath(settings.completeBaseName() +
                                   QStringLiteral(".calibration.csv"));
}

bool appendReport(const QString &path, const QList<ReportRow> &rows, QString *reason)
{
    QFile file(path);
    const auto failed = [&] {
        *reason = QStringLiteral("Cannot write the calibration report %1: %2.")
                      .arg(text::shownPath(path), file.errorString());
        return false;
    };
    // The settings folder may not exist yet when the settings were never saved.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return failed();
    // The size is taken after opening in append mode, so a file just created reports 0 here.
    QByteArray bytes = record::appendOpening(path, file.size(), reportHeader());
    for (const ReportRow &row : rows)
        bytes += reportRow(row);
    // A short write or a failed flush is reported through failed(), whose message carries
    // file.errorString().
    if (file.write(bytes) != bytes.size() || !file.flush())
        return failed();
    return true;
}

} // namespace calibration
