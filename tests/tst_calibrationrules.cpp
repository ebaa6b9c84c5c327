// The calibration's rules and its report, apart from any controller.
#include "calibration/CalibrationReport.h"
#include "calibration/CalibrationRules.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace calibration;

// Checks the calibration rules as free functions, with no controller: mass parsing against a
// capacity, the stability window, the least-squares factor fit and its refusals, how a factor is
// written and compared, and the CSV report. Most checks are data-driven: each `_data` slot fills a
// table and its partner runs once per row. Two slots set a German default locale to show that sent
// and saved numbers keep "." anyway. Each of them puts back the C locale before it ends, so the
// slots after them start from it.
class CalibrationRulesTest : public QObject {
    Q_OBJECT
private slots:
    void parsesMasses_data();
    void parsesMasses();
    void tellsWhenSettled_data();
    void tellsWhenSettled();
    void fitsTheFactor_data();
    void fitsTheFactor();
    void comparesAsSentAndChecksTheLoad();
    void writesTheReport();
    void appendsTheReport();
};

void CalibrationRulesTest::parsesMasses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("locale");
    // A mass of 0 marks a refused row, because the check branches on mass > 0.
    QTest::addColumn<double>("mass"); // 0: refused
    QTest::addColumn<QString>("reason");
    const QString notANumber = QStringLiteral("is not a number");
    const QString positive = QStringLiteral("greater than 0 kg");
    // The rows pass a capacity of 10 kg, so the limit is 12 kg. 12 passes and 12.001 is refused.
    const QString atMost = QStringLiteral("at most 12 kg: 120 % of SV01");
    QTest::newRow("whole") << "5"
                           << "en_US" << 5.0 << "";
    QTest::newRow("C point under de_DE") << "2.5"
                                         << "de_DE" << 2.5 << "";
    QTest::newRow("user's comma") << "2,5"
                                  << "de_DE" << 2.5 << "";
    QTest::newRow("comma where it is no point") << "2,5"
                                                << "en_US" << 0.0 << notANumber;
    QTest::newRow("no thousands separator") << "1,000"
                                            << "en_US" << 0.0 << notANumber;
    QTest::newRow("blanks around") << " 3 "
                                   << "en_US" << 3.0 << "";
    QTest::newRow("120 %") << "12"
                           << "en_US" << 12.0 << "";
    QTest::newRow("past 120 %") << "12.001"
                                << "en_US" << 0.0 << atMost;
    QTest::newRow("zero") << "0"
                          << "en_US" << 0.0 << positive;
    QTest::newRow("negative") << "-1"
                              << "en_US" << 0.0 << positive;
    QTest::newRow("word") << "abc"
                          << "en_US" << 0.0 << notANumber;
    QTest::newRow("unit typed") << "2.5kg"
                                << "en_US" << 0.0 << notANumber;
    QTest::newRow("infinite") << "inf"
                              << "en_US" << 0.0 << notANumber;
    QTest::newRow("not a number") << "nan"
                                  << "en_US" << 0.0 << notANumber;
    QTest::newRow("nothing typed") << "  "
                                   << "en_US" << 0.0 << "Type the load's mass in kg";
}

void CalibrationRulesTest::parsesMasses()
{
    QFETCH(QString, text);
    QFETCH(QString, locale);
    QFETCH(double, mass);
    QFETCH(QString, reason);
    // The second argument is the capacity (SV01) that the 120 % limit is taken from.
    const auto parsed = parseMass(text, 10, QLocale(locale));
    if (mass > 0) {
        QVERIFY(std::holds_alternative<double>(parsed));
        QCOMPARE(std::get<double>(parsed), mass);
    } else {
        QVERIFY(std::holds_alternative<MassRefusal>(parsed));
        const QString why = std::get<MassRefusal>(parsed).reason;
        QVERIFY2(why.contains(reason), qPrintable(why));
        // A refusal reason must stay on one line.
        QVERIFY(!why.contains(QLatin1Char('\n')));
    }
}

void CalibrationRulesTest::tellsWhenSettled_data()
{
    QTest::addColumn<QList<double>>("weights");
    QTest::addColumn<bool>("stable");
    QTest::addColumn<double>("mean");
    // SV01 10 kg: settled within 0.01 kg.
    QTest::newRow("four are too few") << QList<double>{6.4, 6.4, 6.4, 6.4} << false << 6.4;
    // Stability needs five weights. Four identical ones still count as unsettled, though their
    // mean is already reported.
    QTest::newRow("five alike") << QList<double>{6.4, 6.4, 6.4, 6.4, 6.4} << true << 6.4;
    // The spread is 6.4 - 6.39 = 0.01, which is exactly the limit. In the next row it is 0.011,
    // one over.
    QTest::newRow("spread just within")
        << QList<double>{6.39, 6.4, 6.395, 6.4, 6.4} << true << 6.397;
    QTest::newRow("spread just over")
        << QList<double>{6.389, 6.4, 6.395, 6.4, 6.4} << false << 6.3968;
    // Only the latest five weights count. The 2.0 drops out, so the window settles at a mean of
    // 6.4.
    QTest::newRow("an old weight slides out")
        << QList<double>{2.0, 6.4, 6.4, 6.4, 6.4, 6.4} << true << 6.4;
    // The mean covers the latest five: (4 × 6.4 + 7.0) / 5 = 6.52. The 0.6 spread breaks
    // stability.
    QTest::newRow("a new weight moves")
        << QList<double>{6.4, 6.4, 6.4, 6.4, 6.4, 7.0} << false << 6.52;
}

void CalibrationRulesTest::tellsWhenSettled()
{
    QFETCH(QList<double>, weights);
    QFETCH(bool, stable);
    QFETCH(double, mean);
    StabilityWindow window(10);
    for (const double weight : weights)
        window.add(weight);
    QCOMPARE(window.stable(), stable);
    QVERIFY(qAbs(window.mean() - mean) < 1e-9);
    // After clear() the window is empty and not stable, whatever it held before.
    window.clear();
    QVERIFY(!window.stable());
    QCOMPARE(window.count(), 0);
}

void CalibrationRulesTest::fitsTheFactor_data()
{
    QTest::addColumn<double>("oldFactor");
    QTest::addColumn<double>("capacity");
    QTest::addColumn<QList<double>>("massesAndReadings");
    QTest::addColumn<QString>("factor"); // as sent; empty: refused
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("misfit"); // the load named, by its place; -1: none
    // The new factor is the old one times Σmw / Σw². Here that is 2 × 4 / 6.4 = 1.25.
    QTest::newRow("one load") << 2.0 << 10.0 << QList<double>{4, 6.4} << "1.25"
                              << "" << -1;
    QTest::newRow("two loads") << 2.0 << 10.0 << QList<double>{4, 6.4, 8, 12.8} << "1.25"
                               << "" << -1;
    // Σmw / Σw² = 80.12 / 80.2409; the 4 kg load then reads 0.024 kg over,
    // within its 0.03 kg.
    QTest::newRow("least squares through zero")
        << 1.0 << 10.0 << QList<double>{4, 4.03, 8, 8} << "0.998493"
        << "" << -1;
    // 0.5 % of 0.5 kg is nothing beside the noise; 0.1 % of SV01 covers it.
    QTest::newRow("a light load's noise")
        << 1.0 << 100.0 << QList<double>{0.5, 0.55, 50, 50} << "0.999989"
        << "" << -1;
    // Here 1 × 10 / 1 = 10 is accepted, so the upper bound is inclusive.
    QTest::newRow("the highest factor") << 1.0 << 10.0 << QList<double>{10, 1} << "10"
                                        << "" << -1;
    // Here 2 × 10 / 1 = 20 is refused. In the next row 1 × 0.5 / 8 = 0.0625 is refused.
    QTest::newRow("above 10") << 2.0 << 10.0 << QList<double>{10, 1} << ""
                              << "The new factor 20 is outside 0.1..10" << -1;
    QTest::newRow("below 0.1") << 1.0 << 10.0 << QList<double>{0.5, 8} << ""
                               << "The new factor 0.0625 is outside 0.1..10" << -1;
    // Every reading is 0, so Σw² is 0 and no fit can be made.
    QTest::newRow("nothing read") << 1.0 << 10.0 << QList<double>{4, 0, 8, 0} << ""
                                  << "read 0" << -1;
    // The other loads would otherwise outvote it: the fit alone gives 2.5.
    QTest::newRow("a load that reads nothing")
        << 2.0 << 10.0 << QList<double>{5, 0, 8, 6.4} << ""
        << "with SV02=2.5 the 5 kg load would read 0 kg, more than 0.035 kg off" << 0;
    // The three points give Σmw = 160 and Σw² = 245.76, so the factor is 2 × 0.651042 = 1.302083.
    // The 5 kg load, read as 6.4 × 1.302083 / 2, comes to 4.166667 kg. The misfit is given by its
    // place, 2.
    QTest::newRow("a mistyped mass") << 2.0 << 10.0 << QList<double>{4, 6.4, 8, 12.8, 5, 6.4} << ""
                                     << "the 5 kg load would read 4.166667 kg" << 2;
    // Here Σmw = 80.2 and Σw² = 80.4025, a ratio of 0.997482. The 4 kg load then reads 4.05 ×
    // 0.997482 = 4.0398, which is 0.0398 off. The allowances in these rows, 0.03 kg at 4 kg and
    // 0.035 kg at 5 kg, fit 0.01 kg plus 0.5 % of the mass.
    QTest::newRow("just past the allowance")
        << 1.0 << 10.0 << QList<double>{4, 4.05, 8, 8} << ""
        << "the 4 kg load would read 4.0398 kg, more than 0.03 kg off" << 0;
}

void CalibrationRulesTest::fitsTheFactor()
{
    QFETCH(double, oldFactor);
    QFETCH(double, capacity);
    QFETCH(QList<double>, massesAndReadings);
    QFETCH(QString, factor);
    QFETCH(QString, refusal);
    QFETCH(int, misfit);
    QList<CalibrationPoint> points;
    // The flat list is read as mass/reading pairs. Any odd value left at the end is dropped.
    for (qsizetype i = 0; i + 1 < massesAndReadings.size(); i += 2)
        points.append({massesAndReadings[i], massesAndReadings[i + 1]});
    const Fit fit = fitFactor(oldFactor, capacity, points);
    if (factor.isEmpty()) {
        QVERIFY(!fit.factor);
        // Only part of the refusal text is matched, so the numbers it quotes are checked without
        // matching the whole sentence.
        QVERIFY2(fit.refusal.contains(refusal), qPrintable(fit.refusal));
        QCOMPARE(fit.misfit, misfit);
    } else {
        QVERIFY2(fit.factor, qPrintable(fit.refusal));
        // The factor is compared as the text that would be sent, not as a double, so rounding to
        // six digits is part of the check.
        QCOMPARE(factorText(*fit.factor), factor);
    }
}

void CalibrationRulesTest::comparesAsSentAndChecksTheLoad()
{
    // Sent with 6 significant digits and "." in every locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The German locale would write a comma. Here the text still uses "." and is rounded to six
    // significant digits.
    QCOMPARE(factorText(0.123456789), QStringLiteral("0.123457"));
    QCOMPARE(factorText(1.0), QStringLiteral("1"));
    // The C default locale is restored so later slots are not parsed or written under the German
    // one.
    QLocale::setDefault(QLocale::c());

    // Read back through single precision, as the controller's replies are.
    QVERIFY(sameFactor(0.987654, double(float(0.987654))));
    QVERIFY(sameFactor(1.25, 1.25));
    QVERIFY(!sameFactor(1.25, 1.2501));
    QVERIFY(!sameFactor(1.25, 2));

    // Within 0.1 % of SV01, also when the reading came through single precision.
    QVERIFY(withinTolerance(double(8.01f), 8, 10));
    QVERIFY(withinTolerance(-0.01, 0, 10));
    QVERIFY(!withinTolerance(8.0102, 8, 10));
    QVERIFY(!withinTolerance(0.2, 0, 100));
}

void CalibrationRulesTest::writesTheReport()
{
    QCOMPARE(reportHeader(), QByteArray("time,kind,mass_kg,reading_kg,old_sv02,new_sv02\r\n"));
    // The fixed +01:00 offset and the milliseconds must both show up in the written time.
    const QDateTime time(QDate(2026, 12, 13), QTime(14, 3, 7, 123), Qt::OffsetFromUTC, 3600);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // 4.0000001 is written as 4, so readings are shortened before they are saved. The German
    // default locale still leaves "." in the row.
    QCOMPARE(reportRow({time, ReportRow::Point, 2.5, 4.0000001, 2, 1.25}),
             QByteArray("2026-12-13T14:03:07.123+01:00,point,2.5,4,2,1.25\r\n"));
    QCOMPARE(reportRow({time, ReportRow::AsLeft, 8, 8.001, 1.5, 0.987654}),
             QByteArray("2026-12-13T14:03:07.123+01:00,as-left,8,8.001,1.5,0.987654\r\n"));
    // A run stopped after the factor went out, and the old one put back: no
    // weight, and the kind quoted where it holds a comma.
    QCOMPARE(
        reportRow({time, ReportRow::NotVerified, 8, 8, 2, 1.25}),
        QByteArray("2026-12-13T14:03:07.123+01:00,\"factor sent, not verified\",,,2,1.25\r\n"));
    // A restored row, like a not-verified one, leaves mass and reading empty. Only the two factors
    // are written.
    QCOMPARE(reportRow({time, ReportRow::Restored, 8, 8, 2, 1.25}),
             QByteArray("2026-12-13T14:03:07.123+01:00,restored,,,2,1.25\r\n"));
    QLocale::setDefault(QLocale::c());

    // Only the last suffix is replaced: "scale.left.ini" becomes "scale.left.calibration.csv".
    QCOMPARE(reportPath(QStringLiteral("/opt/scales/scale.left.ini")),
             QStringLiteral("/opt/scales/scale.left.calibration.csv"));
    QCOMPARE(reportPath(QStringLiteral("/home/me/.config/kivora/kivora.ini")),
             QStringLiteral("/home/me/.config/kivora/kivora.calibration.csv"));
}

void CalibrationRulesTest::appendsTheReport()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kivora.calibration.csv"));
    const QDateTime time(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const ReportRow point{time, ReportRow::Point, 4, 6.4, 2, 1.25};
    const ReportRow asLeft{time, ReportRow::AsLeft, 4, 4, 2, 1.25};
    QString reason;
    // The first append creates the file with its header. The second adds rows only, as the
    // comparison below shows.
    QVERIFY(appendReport(path, {point, asLeft}, &reason));
    QVERIFY(appendReport(path, {asLeft}, &reason));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
             reportHeader() + reportRow(point) + reportRow(asLeft) + reportRow(asLeft));
    file.close();

    // A row torn off by a kill stays one broken row.
    QVERIFY(file.open(QIODevice::Append));
    // This simulates a row cut off part way, with no line end.
    file.write("2026-01-02T03:04:05.000+00:00,poi");
    file.close();
    // Before appending, appendReport ends the torn line with CRLF, so the new row starts on a line
    // of its own.
    QVERIFY(appendReport(path, {asLeft}, &reason));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().endsWith(",poi\r\n" + reportRow(asLeft)));

    // A folder where the file would go: said, with the path.
    QVERIFY(!appendReport(dir.path(), {asLeft}, &reason));
    QVERIFY2(reason.contains(dir.path()), qPrintable(reason));
}

// The tests run without a GUI application object.
QTEST_GUILESS_MAIN(CalibrationRulesTest)
#include "tst_calibrationrules.moc"
