// Recording: the rows as a spreadsheet reads them, appending, a full disk, and
// recorders killed mid-write.
#include "publish/Messages.h"
#include "record/CsvRow.h"
#include "record/OnePerWeighing.h"
#include "record/Recorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using record::Recorder;

namespace {

// Compared byte for byte with file contents, so its column order and CRLF end matter;
// appendsToWhatIsThere expects exactly these bytes to open a new or empty file.
const QByteArray Header = "time,weight,reply,state\r\n";
// The header of a recording begun before rows carried the state.
const QByteArray OldHeader = "time,weight,reply\r\n";

// 2026-12-13 14:03:07.123 at the given offset from UTC.
QDateTime at(int offsetMinutes, int msec = 123)
{
    // The offset is given in minutes and QTimeZone takes seconds, so -210 becomes -12600 s and is
    // written as -03:30. The default msec of 123 is why most expected rows show .123.
    return QDateTime(QDate(2026, 12, 13), QTime(14, 3, 7, msec), QTimeZone(offsetMinutes * 60));
}

// Splits RFC 4180 text into records of fields, as a spreadsheet reads it.
// Empty when a quoted field is malformed. What follows the last line end is
// left in *rest.
std::optional<QList<QStringList>> readCsv(const QByteArray &bytes, QByteArray *rest)
{
    // Decoding first means indices count characters, not bytes, so a multi-byte UTF-8 sequence is
    // never split across fields.
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool fieldStart = true;
    // Index just after the last CRLF seen; only the text from here on is handed back through
    // *rest.
    qsizetype recordStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A quote opens a quoted field only at the start of a field; a quote met later falls to
        // the else branch and is kept as an ordinary character.
        if (c == u'"' && fieldStart) {
            for (++i; i < text.size(); ++i) {
                // A quote ends the field unless another quote follows it; a quote as the last
                // character of the text also ends it. For example `"b""c"` yields b"c.
                if (text[i] == u'"' && (i + 1 >= text.size() || text[i + 1] != u'"'))
                    break;
                // A doubled quote: step over the first so that only the second is appended.
                if (text[i] == u'"')
                    ++i;
                field += text[i];
            }
            // Running off the end inside quotes returns the records completed so far, and the
            // partial one goes to *rest. Only text after the closing quote yields nullopt.
            if (i >= text.size())
                break; // unterminated: the record is not over yet
            if (i + 1 < text.size() && text[i + 1] != u',' && text[i + 1] != u'\r')
                return std::nullopt; // text after the closing quote
            // The loop's ++i steps past the closing quote. With fieldStart false, any later quote
            // in this field is literal.
            fieldStart = false;
        } else if (c == u',') {
            fields << field;
            field.clear();
            fieldStart = true;
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            fields << field;
            records << fields;
            fields.clear();
            field.clear();
            fieldStart = true;
            // i now points at the LF, so the next record starts one character further on.
            recordStart = ++i + 1;
        } else {
            field += c;
            fieldStart = false;
        }
    }
    *rest = text.mid(recordStart).toUtf8();
    // Empty input gives an engaged but empty list, not nullopt.
    return records;
}

#ifdef Q_OS_UNIX
// A disk that fills up: a file size limit stands in for it (also as root).
class FileSizeLimit {
public:
    // Only the soft limit is lowered, so the saved value can be set back. SIGXFSZ is ignored so
    // that a write past the limit fails with EFBIG instead of ending the process.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Puts the saved limit back at scope end, so the restart in fullDiskStopsRecording has room
    // again.
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    struct rlimit m_old {};
};
#endif

// What the killed recorders write, in turn.
const QDateTime LoopTime = QDateTime(QDate(2026, 12, 13), QTime(9, 0), QTimeZone(3600));
// Plain, comma-bearing and quote-bearing replies, so the rows written and torn in
// killedRecorderLeavesReadableFile include quoted fields.
const struct {
    double weight;
    const char *reply;
} LoopRows[] = {{12.5, "PV01=12.5"}, {-0.25, "PV01=-0.25, settling"}, {1e3, "PV01=\"1000\""}};

// Uses the same n % 3 cycle as recordLoop, so the parent can build the exact bytes each child row
// should have.
QByteArray loopRow(int n)
{
    const auto &row = LoopRows[n % 3];
    return record::csvRow({LoopTime, row.weight, QString::fromLatin1(row.reply)});
}

// The child: records rows until it is killed, and says how many it has
// recorded after each one.
int recordLoop(const char *path)
{
    // Runs in a child process started through main. The loop ends only when the recorder stops
    // recording or the process is killed.
    Recorder recorder;
    if (!recorder.start(QString::fromLocal8Bit(path)))
        return 1;
    for (int n = 0; recorder.isRecording(); ++n) {
        const auto &row = LoopRows[n % 3];
        recorder.addRow({LoopTime, row.weight, QString::fromLatin1(row.reply)});
        // The count is printed only after addRow has returned, so every count the parent reads
        // stands for a row already handed to the recorder.
        std::printf("%d\n", n + 1);
        // stdout to a pipe is fully buffered; flushing sends each count at once, so the parent
        // sees it before the kill.
        std::fflush(stdout);
    }
    // Reached only when start fails or recording stops; the parent never checks the exit code.
    return 1;
}

} // namespace

// Also runs as the child recorder when main is given --record-loop, so the kill test spawns this
// same binary.
class RecordTest : public QObject {
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void stateColumn_data();
    void stateColumn();
    void onePerWeighing_data();
    void onePerWeighing();
    void localTimeCarriesItsOffset();
    void appendsToWhatIsThere_data();
    void appendsToWhatIsThere();
    void refusesWhatCannotBeRecordedTo_data();
    void refusesWhatCannotBeRecordedTo();
    void fullDiskStopsRecording();
    void killedRecorderLeavesReadableFile();
};

void RecordTest::rows_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<double>("weight");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QByteArray>("row");

    // Only negative infinity is used, in the "infinite" row below.
    const double inf = std::numeric_limits<double>::infinity();
    const QString C = QStringLiteral("C"), de = QStringLiteral("de_DE");
    // The trailing comma is the state column, left empty because these rows carry no stability.
    QTest::newRow("plain") << at(60) << 12.34 << "PV01=12.34" << C
                           << QByteArray("2026-12-13T14:03:07.123+01:00,12.34,PV01=12.34,\r\n");
    // With de_DE, the expected bytes still show a point and no grouping, so the number must not
    // follow the user's locale.
    QTest::newRow("German locale keeps the point")
        << at(60) << 12.34 << "PV01=12.34" << de
        << QByteArray("2026-12-13T14:03:07.123+01:00,12.34,PV01=12.34,\r\n");
    QTest::newRow("German locale, thousands")
        << at(60) << 1234.5 << "PV01=1234.5" << de
        << QByteArray("2026-12-13T14:03:07.123+01:00,1234.5,PV01=1234.5,\r\n");
    QTest::newRow("UTC, whole milliseconds")
        << at(0, 0) << 0.0 << "PV01=0" << C
        << QByteArray("2026-12-13T14:03:07.000+00:00,0,PV01=0,\r\n");
    QTest::newRow("negative half-hour offset")
        << at(-210, 5) << -0.5 << "PV01=-.5" << C
        << QByteArray("2026-12-13T14:03:07.005-03:30,-0.5,PV01=-.5,\r\n");
    QTest::newRow("quarter-hour offset")
        << at(345) << 3.0 << "PV01=3" << C
        << QByteArray("2026-12-13T14:03:07.123+05:45,3,PV01=3,\r\n");
    // The float the window shows, not the double's tail of binary noise.
    QTest::newRow("shown through single precision")
        << at(60) << 0.1 << "PV01=0.1" << C
        << QByteArray("2026-12-13T14:03:07.123+01:00,0.1,PV01=0.1,\r\n");
    // Seven significant digits: 1234.56789 is written as 1234.568.
    QTest::newRow("seven significant digits")
        << at(60) << 1234.56789 << "PV01=1234.56789" << de
        << QByteArray("2026-12-13T14:03:07.123+01:00,1234.568,PV01=1234.56789,\r\n");
    // 1.5e8 comes out in exponent form, 1.5E+08, rather than as nine digits.
    QTest::newRow("large") << at(60) << 1.5e8 << "PV01=150000000" << de
                           << QByteArray(
                                  "2026-12-13T14:03:07.123+01:00,1.5E+08,PV01=150000000,\r\n");
    // 1e39 lies above the largest float, about 3.4e38, so the weight field is left empty.
    QTest::newRow("beyond a float: empty number")
        << at(60) << 1e39 << "PV01=1E39" << C
        << QByteArray("2026-12-13T14:03:07.123+01:00,,PV01=1E39,\r\n");
    QTest::newRow("infinite: empty number")
        << at(60) << -inf << "PV01=-1E999" << C
        << QByteArray("2026-12-13T14:03:07.123+01:00,,PV01=-1E999,\r\n");
    // In rows(), NaN becomes an empty optional, so the weight field is empty and not 0.
    QTest::newRow("reply without a number: empty, not 0")
        << at(60) << qQNaN() << "PV01=noise" << C
        << QByteArray("2026-12-13T14:03:07.123+01:00,,PV01=noise,\r\n");
    QTest::newRow("fault answered to a poll")
        << at(60) << qQNaN() << "ERR: no load cell" << C
        << QByteArray("2026-12-13T14:03:07.123+01:00,,ERR: no load cell,\r\n");
    // The comma forces quoting of the reply, while the weight 12 stays unquoted.
    QTest::newRow("comma in the reply")
        << at(60) << 12.0 << "PV01=12,5" << de
        << QByteArray("2026-12-13T14:03:07.123+01:00,12,\"PV01=12,5\",\r\n");
    // Quotes inside the reply are doubled within a quoted field.
    QTest::newRow("quotes in the reply")
        << at(60) << 5.0 << "PV01=5 \"kg\"" << C
        << QByteArray("2026-12-13T14:03:07.123+01:00,5,\"PV01=5 \"\"kg\"\"\",\r\n");
    // CR and LF are kept inside the quoted field, so readCsv still finds just one record.
    QTest::newRow("CR and LF in the reply")
        << at(60) << 5.0 << "PV01=5\r\nPV01=6\r" << C
        << QByteArray("2026-12-13T14:03:07.123+01:00,5,\"PV01=5\r\nPV01=6\r\",\r\n");
    // Leading and trailing blanks are neither trimmed nor a reason to quote.
    QTest::newRow("blanks kept, unquoted")
        << at(60) << 7.0 << " PV01= 7 " << C
        << QByteArray("2026-12-13T14:03:07.123+01:00,7, PV01= 7 ,\r\n");
    QTest::newRow("empty reply") << at(60) << 7.0 << "" << C
                                 << QByteArray("2026-12-13T14:03:07.123+01:00,7,,\r\n");
    // A Latin-1 character above 0x7F is written as its two-byte UTF-8 form; tab and 0x01 pass
    // through unquoted.
    QTest::newRow("8-bit and control characters as UTF-8")
        << at(60) << 7.0 << QString::fromLatin1("PV01=7\xb0\t\x01") << C
        << QByteArray("2026-12-13T14:03:07.123+01:00,7,PV01=7\xc2\xb0\t\x01,\r\n");
}

void RecordTest::rows()
{
    QFETCH(QDateTime, time);
    QFETCH(double, weight);
    QFETCH(QString, reply);
    QFETCH(QString, locale);
    QFETCH(QByteArray, row);

    // The user's locale, both Qt's and the C library's (where installed).
    const QLocale oldLocale;
    // Both Qt's default locale and the C library's are switched, since a number formatter could
    // follow either.
    QLocale::setDefault(QLocale(locale));
    // setlocale returns null when de_DE.UTF-8 is not installed; the row is then formatted under
    // whatever locale is left, and the test goes on.
    std::setlocale(LC_ALL, locale == QLatin1String("C") ? "C" : "de_DE.UTF-8");
    // NaN in the table stands for an answer that held no weight.
    const std::optional<double> held = std::isnan(weight) ? std::nullopt : std::optional(weight);
    const QByteArray written = record::csvRow({time, held, reply});
    // Restored before QCOMPARE because a failed QCOMPARE returns at once and would leave the
    // changed locale for every later test.
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(oldLocale);
    QCOMPARE(written, row);

    // What a spreadsheet reads back: four fields, the reply as it came.
    QByteArray rest;
    // Parsed after the header so the row is checked against the column count a spreadsheet sees
    // first.
    const auto records = readCsv(record::csvHeader() + written, &rest);
    QVERIFY(records);
    // An empty rest means the row ended in CRLF outside any quotes.
    QVERIFY(rest.isEmpty());
    // Exactly two records: CR or LF inside the reply did not split the row.
    QCOMPARE(records->size(), 2);
    QCOMPARE(records->at(0), (QStringList{"time", "weight", "reply", "state"}));
    QCOMPARE(records->at(1).size(), 4);
    // The reply comes back exactly, with quotes, commas, line ends and blanks intact.
    QCOMPARE(records->at(1).at(2), reply);
}

void RecordTest::stateColumn_data()
{
    QTest::addColumn<std::optional<bool>>("stable");
    QTest::addColumn<bool>("oldColumns");
    QTest::addColumn<QByteArray>("row");
    // The quoted reply checks that the state field is found after a closing quote.
    const QByteArray start = "2026-12-13T14:03:07.123+01:00,2,\"PV01=2,0\"";
    // true is written as "stable", false as "motion", and no status leaves the field empty.
    QTest::newRow("stable") << std::optional(true) << false << start + ",stable\r\n";
    QTest::newRow("in motion") << std::optional(false) << false << start + ",motion\r\n";
    QTest::newRow("no status") << std::optional<bool>() << false << start + ",\r\n";
    // The earlier layout has no fourth field at all, not even an empty one.
    QTest::newRow("earlier file: no state column") << std::optional(true) << true << start + "\r\n";
}

void RecordTest::stateColumn()
{
    QFETCH(std::optional<bool>, stable);
    QFETCH(bool, oldColumns);
    const auto columns =
        oldColumns ? record::CsvColumns::WithoutState : record::CsvColumns::Current;
    const QByteArray row =
        record::csvRow({at(60), 2.0, QStringLiteral("PV01=2,0"), stable}, columns);
    // Compares against the "row" column of the current data row.
    QTEST(row, "row");
    QByteArray rest;
    const auto records = readCsv(record::csvHeader(columns) + row, &rest);
    QVERIFY(records);
    // Each layout's row has as many fields as its own header.
    QCOMPARE(records->at(1).size(), records->at(0).size());
}

void RecordTest::onePerWeighing_data()
{
    // The polls' rows as "kg" with "s" (stable), "m" (in motion) or "?" (no
    // status) after it, or "-" for an answer without a weight; the weights
    // kept, at d = 0.001 kg unless the row says otherwise.
    QTest::addColumn<QStringList>("rows");
    // The scale division d; the rule's thresholds are multiples of it.
    QTest::addColumn<double>("division");
    QTest::addColumn<QList<double>>("kept");
    QTest::newRow("two loads, each once")
        << QStringList{"0s", "0.8m", "2m", "2s", "2s", "2s", "0.9m", "0s", "3m", "3s", "3s", "0s"}
        << 0.001 << QList<double>{2, 3};
    QTest::newRow("settling is not recorded")
        << QStringList{"1.5m", "1.9m", "1.99m", "2s"} << 0.001 << QList<double>{2};
    QTest::newRow("the same load again after emptying")
        << QStringList{"2s", "0.02s", "2s"} << 0.001 << QList<double>{2, 2};
    // At d = 0.001, 20 d is 0.02 kg: 0.02 is not kept but 0.021 is, so only more than 20 d counts
    // as a load.
    QTest::newRow("20 d above zero is no load")
        << QStringList{"0.02s", "0.021s"} << 0.001 << QList<double>{0.021};
    // 2.5 is 0.5 kg above 2, so it is kept; 2.519 is 19 d above 2.5, so it is not; 2.52 is 20 d
    // above, so it is kept.
    QTest::newRow("a second item settles 20 d further")
        << QStringList{"2s", "2.5m", "2.5s", "2.519s", "2.52s"} << 0.001
        << QList<double>{2, 2.5, 2.52};
    QTest::newRow("a knock that settles back is the same weighing")
        << QStringList{"2s", "2.4m", "1.6m", "2.001s"} << 0.001 << QList<double>{2};
    // A negative stable weight counts as emptied, so the next 2 kg is a new weighing.
    QTest::newRow("below zero the load has gone")
        << QStringList{"2s", "-0.5s", "2s"} << 0.001 << QList<double>{2, 2};
    QTest::newRow("no stability, no record, but zero still counts")
        << QStringList{"2?", "2s", "0?", "2?", "2s"} << 0.001 << QList<double>{2, 2};
    QTest::newRow("answers without a weight change nothing")
        << QStringList{"2s", "-", "2s"} << 0.001 << QList<double>{2};
    // At d = 0.05, 20 d is 1 kg: 0.5 and 1 count as empty, 5 is kept twice, and 5.95 is only 0.95
    // kg above 5, so it is not kept.
    QTest::newRow("coarse division: 20 d is 1 kg")
        << QStringList{"0.5s", "5s", "1s", "5s", "5.95s"} << 0.05 << QList<double>{5, 5};
}

void RecordTest::onePerWeighing()
{
    QFETCH(QStringList, rows);
    QFETCH(double, division);
    // One rule object sees all rows in order, because its decision depends on the rows before.
    record::OnePerWeighing rule;
    QList<double> kept;
    for (const QString &text : rows) {
        record::WeightRow row{at(0), std::nullopt, text};
        if (text != QLatin1String("-"))
            row.weight = text.chopped(1).toDouble();
        // A "?" suffix leaves stable empty.
        if (text.endsWith(u's') || text.endsWith(u'm'))
            row.stable = text.endsWith(u's');
        if (rule.admits(row, division))
            kept << *row.weight;
    }
    QTEST(kept, "kept");
}

void RecordTest::localTimeCarriesItsOffset()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString text = record::isoTime(now);
    // The pattern demands milliseconds and a numeric ±hh:mm offset, so a bare Z for UTC would fail
    // it.
    QVERIFY2(QRegularExpression(
                 QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"))
                 .match(text)
                 .hasMatch(),
             qPrintable(text));
    // The same instant, read back by any ISO 8601 reader.
    QCOMPARE(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch(),
             now.toMSecsSinceEpoch());

    // Rows are stamped in UTC; the file and the broker get the local time.
    const QByteArray zone = qgetenv("TZ");
    // The guard restores TZ even when a failing check returns early. isNull tells an unset
    // variable from an empty one.
    const auto restoreZone = qScopeGuard([&] {
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
    });
    // In POSIX TZ strings the sign is inverted, so -1 means UTC+1.
    qputenv("TZ", "XST-1"); // an hour east of UTC, with no zone files needed
    // 13:03:07.123 UTC should therefore appear as 14:03:07.123+01:00.
    const record::WeightRow row{QDateTime(QDate(2026, 12, 13), QTime(13, 3, 7, 123), Qt::UTC), 2.5,
                                QStringLiteral("PV01=2.5")};
    const QByteArray local = "2026-12-13T14:03:07.123+01:00";
    // Only the time field and the comma after it are compared.
    QCOMPARE(record::csvRow(row).left(local.size() + 1), local + ',');
    // The 10 extra characters are the 9 of {"time":" plus the closing quote.
    QCOMPARE(publish::weightMessage(row).left(local.size() + 10), "{\"time\":\"" + local + '"');
}

void RecordTest::appendsToWhatIsThere_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    // The bytes the recorder is expected to add before the first row: the header, a line end, or
    // nothing.
    QTest::addColumn<QByteArray>("opening");
    // A file begun without the state column goes on without it.
    QTest::addColumn<bool>("oldColumns");

    const QByteArray oldRow = "2026-12-12T10:00:00.000+01:00,1,PV01=1\r\n";
    const QByteArray row = "2026-12-12T10:00:00.000+01:00,1,PV01=1,stable\r\n";
    QTest::newRow("new file") << false << QByteArray() << Header << false;
    QTest::newRow("empty file") << true << QByteArray() << Header << false;
    QTest::newRow("earlier recording") << true << Header + row << QByteArray() << false;
    QTest::newRow("recording of an earlier version")
        << true << OldHeader + oldRow << QByteArray() << true;
    // A file ending in LF needs no extra line end, and its old header keeps the old layout.
    QTest::newRow("earlier version, LF line ends")
        << true << QByteArray("time,weight,reply\n1,2,3\n") << QByteArray() << true;
    QTest::newRow("earlier version, header alone") << true << OldHeader << QByteArray() << true;
    // Torn text is closed with CRLF so the new row starts on its own line.
    QTest::newRow("row torn by a kill")
        << true << Header + row + "2026-12-12T10:00:00.5" << QByteArray("\r\n") << false;
    QTest::newRow("earlier version, row torn by a kill")
        << true << OldHeader + oldRow + "2026-12-12T10:00:00.5" << QByteArray("\r\n") << true;
    // Unrecognised text keeps the current layout but still gets a line end.
    QTest::newRow("someone else's text without a line end")
        << true << QByteArray("notes") << QByteArray("\r\n") << false;
}

void RecordTest::appendsToWhatIsThere()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, opening);
    QFETCH(bool, oldColumns);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("weights.csv"));
    // The inner scope closes the QFile, so the bytes are on disk before the recorder opens the
    // file.
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    Recorder recorder;
    // Attached before start so the first change is caught.
    QSignalSpy changes(&recorder, &Recorder::recordingChanged);
    QVERIFY(recorder.start(path));
    QCOMPARE(recorder.path(), path);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).at(0).toBool(), true);
    // Each row is in the file as soon as it is added, before stop().
    const record::WeightRow added{at(60), 2.5, QStringLiteral("PV01=2.5"), true};
    recorder.addRow(added);
    // Read through a second handle while the recorder is still open, to show the row was already
    // written out.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The expected row follows the layout the file already has.
    const QByteArray row = record::csvRow(added, oldColumns ? record::CsvColumns::WithoutState
                                                            : record::CsvColumns::Current);
    // Earlier bytes stay untouched: the file is exactly what was there, then the opening, then the
    // row.
    QCOMPARE(file.readAll(), before + opening + row);
    file.close();

    recorder.stop();
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(1).at(0).toBool(), false);
    QVERIFY(!recorder.isRecording());
    // After stop, the row is ignored, so the file size is unchanged.
    recorder.addRow({at(60), 3.0, QStringLiteral("PV01=3")});
    QCOMPARE(QFileInfo(path).size(), before.size() + opening.size() + row.size());
}

void RecordTest::refusesWhatCannotBeRecordedTo_data()
{
    QTest::addColumn<QString>("name"); // inside the test's folder; "" stays empty
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty") << ""
                           << "No file name was given to record to.";
    QTest::newRow("folder") << "."
                            << "it is a folder";
    // strerror text is decoded with the local 8-bit codec, so it matches the message built from
    // the C library in its language.
    QTest::newRow("missing folder")
        << "missing/weights.csv" << QString::fromLocal8Bit(std::strerror(ENOENT));
#ifdef Q_OS_UNIX
    QTest::newRow("device") << "/dev/null"
                            << "it is not a regular file";
    QTest::newRow("pipe") << "fifo"
                          << "it is not a regular file";
    // Root ignores permission bits, so the read-only case is only added for other users.
    if (::geteuid() != 0) // root writes anyway
        QTest::newRow("read-only file")
            << "readonly.csv" << QString::fromLocal8Bit(std::strerror(EACCES));
#endif
}

void RecordTest::refusesWhatCannotBeRecordedTo()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);

    QTemporaryDir dir;
#ifdef Q_OS_UNIX
    // A new fifo is made on each run because every run gets a fresh temporary folder.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    QFile readOnly(dir.filePath("readonly.csv"));
    QVERIFY(readOnly.open(QIODevice::WriteOnly));
    readOnly.close();
    readOnly.setPermissions(QFile::ReadOwner);
#endif
    // An empty name stays empty instead of becoming the folder's own path.
    const QString path = name.isEmpty() ? name : QDir(dir.path()).absoluteFilePath(name);
    Recorder recorder;
    QSignalSpy failures(&recorder, &Recorder::failed);
    QSignalSpy changes(&recorder, &Recorder::recordingChanged);
    // Failure emits only failed, once; recordingChanged must stay silent.
    QVERIFY(!recorder.start(path));
    QVERIFY(!recorder.isRecording());
    QCOMPARE(changes.size(), 0);
    QCOMPARE(failures.size(), 1);
    const QString message = failures.at(0).at(0).toString();
    QVERIFY2(message.contains(reason), qPrintable(message));
    // For the empty name this check passes trivially, since every string contains the empty
    // string.
    QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
}

void RecordTest::fullDiskStopsRecording()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a file size limit");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("weights.csv"));
    const QByteArray row = record::csvRow({at(60), 12.5, QStringLiteral("PV01=12.5")});
    Recorder recorder;
    QSignalSpy failures(&recorder, &Recorder::failed);
    QSignalSpy changes(&recorder, &Recorder::recordingChanged);
    // Started before the limit is set, so the header is in the file and counts against the limit.
    QVERIFY(recorder.start(path));
    {
        // Room for two rows and part of a third.
        const FileSizeLimit limit(rlim_t(Header.size() + 2 * row.size() + row.size() / 2));
        // Five rows are added, yet only one failure is expected: rows after the failure are
        // ignored.
        for (int n = 0; n < 5; ++n)
            recorder.addRow({at(60), 12.5, QStringLiteral("PV01=12.5")});
    }
    QVERIFY(!recorder.isRecording());
    QCOMPARE(failures.size(), 1);
    const QString message = failures.at(0).at(0).toString();
    QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
    QVERIFY2(message.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(message));
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(1).at(0).toBool(), false);

    // Recording again once there is room: the old rows stay, the torn one
    // stays on its own line, and the new rows follow whole.
    QVERIFY(recorder.start(path));
    recorder.addRow({at(60), 12.5, QStringLiteral("PV01=12.5")});
    recorder.stop();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // row.size() / 2 rounds down, matching the bytes the limit let through; the "\r\n" after them
    // was added by the restart.
    QCOMPARE(file.readAll(), Header + row + row + row.left(row.size() / 2) + "\r\n" + row);
#endif
}

void RecordTest::killedRecorderLeavesReadableFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("weights.csv"));
    // Every whole line in the file must equal one of these three rows.
    const QByteArray rows[] = {loopRow(0), loopRow(1), loopRow(2)};
    // Whole rows counted after the previous round; each round must keep them and add at least the
    // rows its child confirmed.
    qsizetype lastCount = 0;
    int tornRows = 0;
    constexpr int Rounds = 30;
    // Every round appends to the same file, so earlier rows and torn ends pile up.
    for (int round = 0; round < Rounds; ++round) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--record-loop"), path});
        // Waiting for the first count means recording has started before the kill.
        QVERIFY(child.waitForReadyRead(5000));
        // A random 0 to 19 ms wait varies the point in a write where the kill lands.
        QTest::qSleep(QRandomGenerator::global()->bounded(20));
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(5000));
        // The last count the child finished saying: its rows were written.
        QList<QByteArray> said = child.readAllStandardOutput().split('\n');
        // The final piece is the empty text after the last newline, or a count cut short by the
        // kill.
        said.removeLast(); // empty, or a count cut short
        QVERIFY(!said.isEmpty());
        // The child confirmed this many rows before it was killed.
        const qsizetype recorded = said.last().toLongLong();

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray contents = file.readAll();
        QVERIFY(contents.startsWith(Header));
        QByteArray rest;
        // The file must still parse as CSV after repeated kills.
        const auto records = readCsv(contents, &rest);
        QVERIFY2(records, qPrintable(QStringLiteral("round %1: unreadable").arg(round)));
        // Every line is a whole row, except at most one torn row per kill.
        qsizetype count = 0;
        int torn = 0;
        // Rows contain no LF, so splitting on LF gives one piece per row, each ending in CR;
        // putting the LF back gives the row's exact bytes.
        const QList<QByteArray> lines = contents.mid(Header.size()).split('\n');
        for (const QByteArray &line : lines) {
            // Skips the empty piece after the final LF.
            if (line.isEmpty())
                continue;
            const QByteArray withEnd = line + '\n';
            if (std::find(std::begin(rows), std::end(rows), withEnd) != std::end(rows)) {
                ++count;
                continue;
            }
            // A torn line must be the start of some row; the CR the next start adds is chopped off
            // before comparing.
            const bool isPrefix = std::any_of(std::begin(rows), std::end(rows), [&](auto &row) {
                return row.startsWith(line.endsWith('\r') ? line.chopped(1) : line);
            });
            QVERIFY2(isPrefix, qPrintable(QStringLiteral("round %1: foreign line %2")
                                              .arg(round)
                                              .arg(QString::fromUtf8(line))));
            ++torn;
        }
        // At most one torn row per kill so far: round + 1 kills up to this round.
        QVERIFY2(torn <= round + 1,
                 qPrintable(QStringLiteral("round %1: %2 torn rows").arg(round).arg(torn)));
        // Appending keeps every row of the earlier rounds; the kill loses at
        // most the row being written.
        QVERIFY2(count >= lastCount + recorded,
                 qPrintable(QStringLiteral("round %1: %2 rows before, %3 recorded, %4 in the file")
                                .arg(round)
                                .arg(lastCount)
                                .arg(recorded)
                                .arg(count)));
        lastCount = count;
        tornRows = torn;
    }
    qInfo("%d kills: %lld whole rows, %d torn", Rounds, qlonglong(lastCount), tornRows);
}

int main(int argc, char *argv[])
{
    // Checked before QCoreApplication is made, so the child records rows and runs no tests.
    if (argc == 3 && std::strcmp(argv[1], "--record-loop") == 0)
        return recordLoop(argv[2]);
    QCoreApplication app(argc, argv);
    RecordTest test;
    // qExec takes argc and argv, so Qt Test options given on the command line apply.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_record.moc"
