/*
 * Exercises the link's text rules with data-driven Qt tests: a line assembler fed one byte at a
 * time that ends lines on CR, a lenient number reader, and parsers that turn controller reply
 * lines into value replies or status replies. Each *_data method builds rows that the slot of the
 * same name reads back with QFETCH. The assembler keeps its partial line and its count of dropped
 * lines between pushes, so one assembler is reused across several assemble() calls. The text a
 * value reply shows depends on the default QLocale, so those tests set it before parsing.
 */
#include "link/NumberRule.h"
#include "link/ReplyTable.h"
#include "link/StatusReply.h"
#include "platform/LineAssembler.h"

#include <QTest>
#include <cmath>

using namespace devicelink;
using platform::LineAssembler;

class LinkRulesTest : public QObject {
    Q_OBJECT
private slots:
    void assembly_data();
    void assembly();
    void overlongLineIsDropped();
    void numberRule_data();
    void numberRule();
    void replies_data();
    void replies();
    void repliesUseTheUsersSeparator();
    void statusReplies_data();
    void statusReplies();
};

// Lines delivered from a sequence of notifications, each chunk fed one byte at
// a time as the receiver does.
static QStringList assemble(LineAssembler &rx, const QList<QByteArray> &chunks)
{
    // Only completed lines are collected; bytes after the last CR stay inside rx and show up later
    // through pending() or in the next call's first line.
    QStringList lines;
    for (const QByteArray &chunk : chunks)
        for (char c : chunk)
            if (auto line = rx.push(c))
                lines << *line;
    return lines;
}

void LinkRulesTest::assembly_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("pending");
    // The LF after the CR is swallowed, so nothing is left pending.
    QTest::newRow("CR LF") << QList<QByteArray>{"PV01=12.5\r\n"} << QStringList{"PV01=12.5"}
                           << QByteArray();
    // The swallowed LF arrives at the start of the next chunk and still does not end up at the
    // front of "OK".
    QTest::newRow("LF stays out of the next line")
        << QList<QByteArray>{"PV01=12.5\r", "\nOK\r"} << QStringList{"PV01=12.5", "OK"}
        << QByteArray();
    QTest::newRow("split across notifications")
        << QList<QByteArray>{"PV0", "1=7\r"} << QStringList{"PV01=7"} << QByteArray();
    // The second CR closes an empty line, which is not delivered.
    QTest::newRow("two CRs drop the empty line")
        << QList<QByteArray>{"OK\r\r"} << QStringList{"OK"} << QByteArray();
    QTest::newRow("two lines in one notification")
        << QList<QByteArray>{"OK\rPV01=1\r"} << QStringList{"OK", "PV01=1"} << QByteArray();
    QTest::newRow("partial line waits")
        << QList<QByteArray>{"OK\rPV0"} << QStringList{"OK"} << QByteArray("PV0");
    // Only CR ends a line, yet the LF is not kept in the pending bytes either: pending stays "OK",
    // not "OK\n".
    QTest::newRow("LF alone ends nothing")
        << QList<QByteArray>{"OK\n"} << QStringList{} << QByteArray("OK");
    // A byte above 127 is read as Latin-1, one character per byte, not as UTF-8.
    QTest::newRow("8-bit bytes") << QList<QByteArray>{"\xb0"
                                                      "C\r"}
                                 << QStringList{QString::fromLatin1("\xb0"
                                                                    "C")}
                                 << QByteArray();
}

void LinkRulesTest::assembly()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, pending);
    LineAssembler rx;
    QCOMPARE(assemble(rx, chunks), lines);
    // pending() exposes the bytes of a line not yet closed by a CR.
    QCOMPARE(rx.pending().toByteArray(), pending);
}

void LinkRulesTest::overlongLineIsDropped()
{
    LineAssembler rx;
    // Three times the limit with no CR, so the line must be dropped while the buffer stays
    // bounded.
    const QByteArray noise(3 * LineAssembler::MaxLineLength, 'x');
    QCOMPARE(assemble(rx, {"OK\r", noise}), QStringList{"OK"});
    QVERIFY(rx.pending().size() <= LineAssembler::MaxLineLength);
    // Everything up to the next CR belongs to the dropped line; the next line is whole.
    QCOMPARE(assemble(rx, {"tail\rPV01=3\r"}), QStringList{"PV01=3"});
    QCOMPARE(rx.discardedLines(), quint64(1));
    // A line of exactly the limit still comes through.
    const QByteArray longest(LineAssembler::MaxLineLength, 'y');
    // The limit is inclusive, and the earlier drop leaves no state behind once its CR has passed.
    QCOMPARE(assemble(rx, {longest + "\r"}), QStringList{QString::fromLatin1(longest)});
}

void LinkRulesTest::numberRule_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<double>("expected");
    QTest::newRow("plain") << "12.5" << 12.5;
    // Blanks, tabs and LFs are skipped anywhere, and reading stops at the first character that
    // cannot continue a number, so "kg" is ignored.
    QTest::newRow("blanks inside") << " 1 2.5kg" << 12.5;
    QTest::newRow("tabs and LF") << "\t-\n3.25" << -3.25;
    QTest::newRow("letters") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("negative") << "-0.75" << -0.75;
    QTest::newRow("plus") << "+4" << 4.0;
    QTest::newRow("leading point") << ".5" << 0.5;
    // A second decimal point ends the number: "1.2.3" gives 1.2.
    QTest::newRow("second point stops") << "1.2.3" << 1.2;
    QTest::newRow("leading zeros") << "0012" << 12.0;
    QTest::newRow("exponent") << "1.5E3" << 1500.0;
    // D works as an exponent letter like E: 2 × 10^-2 = 0.02.
    QTest::newRow("D exponent") << "2d-2" << 0.02;
    // An exponent without digits is ignored and the mantissa stands.
    QTest::newRow("bare exponent letter") << "7e" << 7.0;
    QTest::newRow("exponent sign only") << "7e+x" << 7.0;
    QTest::newRow("comma stops") << "1,5" << 1.0;
    QTest::newRow("sign alone") << "-" << 0.0;
    // Overflow gives infinity, while underflow gives 0.
    QTest::newRow("beyond double") << "1e400" << std::numeric_limits<double>::infinity();
    QTest::newRow("below double") << "1e-400" << 0.0;
}

void LinkRulesTest::numberRule()
{
    QFETCH(QString, value);
    QFETCH(double, expected);
    const double got = readNumber(value);
    // inf minus inf is NaN, so an infinite expectation needs an exact compare instead of the 1e-12
    // tolerance.
    if (std::isinf(expected))
        QCOMPARE(got, expected);
    else
        QVERIFY2(std::fabs(got - expected) < 1e-12, qPrintable(QString::number(got)));
}

void LinkRulesTest::replies_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("target"); // -1: not a value reply
    QTest::addColumn<QString>("shown");
    // Trailing zeros are dropped from the shown text.
    QTest::newRow("weight normalised") << "PV01=12.50" << int(ValueReply::Weight) << "12.5";
    QTest::newRow("leading zeros") << "PV01=0012" << int(ValueReply::Weight) << "12";
    QTest::newRow("unit suffix") << "PV01=-3.25kg" << int(ValueReply::Weight) << "-3.25";
    QTest::newRow("no value") << "PV01=" << int(ValueReply::Weight) << "0";
    // Large values switch to exponent form with seven significant digits: 123456789 becomes
    // 1.234568E+08.
    QTest::newRow("large") << "PV01=123456789" << int(ValueReply::Weight) << "1.234568E+08";
    // A value a double holds but a float cannot is shown as "Overflow"; past double range the sign
    // is kept, giving "-Overflow".
    QTest::newRow("beyond float") << "PV01=1e39" << int(ValueReply::Weight) << "Overflow";
    QTest::newRow("beyond double") << "PV01=-1e400" << int(ValueReply::Weight) << "-Overflow";
    QTest::newRow("calibration") << "SV02=1.000" << int(ValueReply::SetValue2) << "1";
    QTest::newRow("SV06") << "SV06=2.50" << int(ValueReply::SetValue6) << "2.5";
    // Only the listed keys are value replies; PV02, SV09 and lower-case keys give no reply at all.
    QTest::newRow("PV02 is no key") << "PV02=5" << -1 << "";
    QTest::newRow("short") << "PV01" << -1 << "";
    QTest::newRow("case matters") << "pv01=5" << -1 << "";
    QTest::newRow("division") << "SV07=0.005" << int(ValueReply::SetValue7) << "0.005";
    QTest::newRow("motion band") << "SV08=3" << int(ValueReply::SetValue8) << "3";
    QTest::newRow("SV09 is no key") << "SV09=1" << -1 << "";
    QTest::newRow("the status is no value reply") << "ST01=SZ-" << -1 << "";
}

void LinkRulesTest::replies()
{
    QFETCH(QString, line);
    QFETCH(int, target);
    QFETCH(QString, shown);
    // US English pins the decimal point to '.' for the expected strings.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto reply = parseValueReply(line);
    QCOMPARE(reply.has_value(), target >= 0);
    if (reply) {
        QCOMPARE(int(reply->target), target);
        QCOMPARE(reply->shown, shown);
    }
}

void LinkRulesTest::repliesUseTheUsersSeparator()
{
    // With the German locale the same reply shows a comma; the locale is reset afterwards so no
    // later test inherits it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(parseValueReply(QStringLiteral("PV01=12.50"))->shown, QStringLiteral("12,5"));
    QLocale::setDefault(QLocale::c());
}

void LinkRulesTest::statusReplies_data()
{
    // "known" -1: not a status reply at all; otherwise the flags as letters:
    // s stable, z centre of zero, o over, u under, e no cell.
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("known");
    QTest::addColumn<QString>("flags");
    // The three letters are positional: S or M, then Z or -, then O, U, E or -.
    QTest::newRow("stable at zero") << "ST01=SZ-" << 1 << "sz";
    QTest::newRow("in motion") << "ST01=M--" << 1 << "";
    QTest::newRow("stable with a load") << "ST01=S--" << 1 << "s";
    QTest::newRow("over range") << "ST01=M-O" << 1 << "o";
    QTest::newRow("under range, settled") << "ST01=S-U" << 1 << "su";
    QTest::newRow("no load cell") << "ST01=M-E" << 1 << "e";
    // A missing cell suppresses the stable flag even when S is sent.
    QTest::newRow("no cell is never stable") << "ST01=S-E" << 1 << "e";
    // A malformed payload after ST01= is still a status reply, but with known false and no flags.
    QTest::newRow("two letters") << "ST01=SZ" << 0 << "";
    QTest::newRow("four letters") << "ST01=SZ-X" << 0 << "";
    QTest::newRow("lower case") << "ST01=sz-" << 0 << "";
    QTest::newRow("letter out of place") << "ST01=ZS-" << 0 << "";
    QTest::newRow("blank for a dash") << "ST01=S -" << 0 << "";
    QTest::newRow("empty") << "ST01=" << 0 << "";
    // Only the ST01= prefix makes a status reply; a PV01 line, the echoed query and ST02 give
    // none.
    QTest::newRow("weight reply") << "PV01=SZ-" << -1 << "";
    QTest::newRow("the query echoed") << "ST01?" << -1 << "";
    QTest::newRow("other status number") << "ST02=SZ-" << -1 << "";
}

void LinkRulesTest::statusReplies()
{
    QFETCH(QString, line);
    QFETCH(int, known);
    QFETCH(QString, flags);
    const auto status = parseStatusReply(line);
    QCOMPARE(status.has_value(), known >= 0);
    if (!status)
        return;
    QCOMPARE(status->known, known == 1);
    QString got;
    // The letters are appended in the fixed order s, z, o, u, e, so the result can be compared
    // directly with the flags column.
    for (const auto &[set, letter] : {std::pair{status->stable, 's'},
                                      {status->centreOfZero, 'z'},
                                      {status->overRange, 'o'},
                                      {status->underRange, 'u'},
                                      {status->noCell, 'e'}})
        if (set)
            got += QLatin1Char(letter);
    QCOMPARE(got, flags);
}

QTEST_GUILESS_MAIN(LinkRulesTest)
#include "tst_linkrules.moc"
