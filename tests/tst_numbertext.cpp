/*
 * Data-driven checks of text::NumberText: parsing text into an integer or a float under a given
 * locale, and formatting floats and integers back into text. Each *_data slot fills a table. QTest
 * then feeds its rows one at a time to the slot of the same name, which reads the columns with
 * QFETCH. A failed parse shows as a result with no value.
 */
#include "text/NumberText.h"

#include <QTest>
#include <cmath>
#include <limits>

using namespace text;

class NumberTextTest : public QObject {
    Q_OBJECT
private slots:
    void toInteger_data();
    void toInteger();
    void toReal_data();
    void toReal();
    void realAsText_data();
    void realAsText();
    void integerAsText();
};

// "ok" false means the conversion must fail.
void NumberTextTest::toInteger_data()
{
    // Rows name the locale by its code, which toInteger turns into a QLocale, so the same digits
    // can be read with a point or a comma as decimal separator.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("expected");
    QTest::newRow("plain") << "en_US"
                           << "42" << true << 42;
    QTest::newRow("blanks") << "en_US"
                            << "  7 " << true << 7;
    QTest::newRow("negative") << "en_US"
                              << "-5" << true << -5;
    QTest::newRow("fraction rounds") << "en_US"
                                     << "10.6" << true << 11;
    // Halves round to the even neighbour: 2.5 goes to 2, 3.5 goes to 4, and -0.5 goes to 0.
    QTest::newRow("half to even down") << "en_US"
                                       << "2.5" << true << 2;
    QTest::newRow("half to even up") << "en_US"
                                     << "3.5" << true << 4;
    QTest::newRow("negative half") << "en_US"
                                   << "-0.5" << true << 0;
    // The accepted range is -32768 to 32767 inclusive, and one step past either end fails.
    QTest::newRow("min") << "en_US"
                         << "-32768" << true << -32768;
    QTest::newRow("max") << "en_US"
                         << "32767" << true << 32767;
    QTest::newRow("above max") << "en_US"
                               << "32768" << false << 0;
    // Range is checked after rounding: 32767.5 rounds to the even 32768, which is out of range, so
    // the row fails even though the text is below that.
    QTest::newRow("rounds above max") << "en_US"
                                      << "32767.5" << false << 0;
    QTest::newRow("below min") << "en_US"
                               << "-32769" << false << 0;
    QTest::newRow("letters") << "en_US"
                             << "abc" << false << 0;
    QTest::newRow("empty") << "en_US"
                           << "" << false << 0;
    // The whole text apart from surrounding blanks must be a number, so the numeric prefix 12 in
    // 12kg is not enough.
    QTest::newRow("trailing junk") << "en_US"
                                   << "12kg" << false << 0;
    QTest::newRow("comma locale fraction") << "de_DE"
                                           << "10,6" << true << 11;
    QTest::newRow("comma locale half") << "de_DE"
                                       << "2,5" << true << 2;
    // Non-finite input is refused.
    QTest::newRow("infinity") << "en_US"
                              << "inf" << false << 0;
}

void NumberTextTest::toInteger()
{
    QFETCH(QString, locale);
    QFETCH(QString, input);
    QFETCH(bool, ok);
    QFETCH(int, expected);
    // has_value tells whether parsing succeeded, and dereferencing yields the number.
    const auto value = text::toInteger(input, QLocale(locale));
    QCOMPARE(value.has_value(), ok);
    // Only rows that expect success compare the number, and the int cast matches the result to the
    // table's int column.
    if (ok)
        QCOMPARE(int(*value), expected);
}

void NumberTextTest::toReal_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<float>("expected");
    QTest::newRow("point") << "en_US"
                           << "1.500" << true << 1.5f;
    QTest::newRow("leading point") << "en_US"
                                   << ".25" << true << 0.25f;
    QTest::newRow("exponent") << "en_US"
                              << "1e3" << true << 1000.0f;
    QTest::newRow("comma locale") << "de_DE"
                                  << "1,5" << true << 1.5f;
    // German-locale text with two points must be refused.
    QTest::newRow("comma locale rejects point") << "de_DE"
                                                << "1.5.3" << false << 0.0f;
    QTest::newRow("empty") << "en_US"
                           << "" << false << 0.0f;
    QTest::newRow("letters") << "en_US"
                             << "abc" << false << 0.0f;
    // 1e39 is above the largest float, about 3.4e38, so the conversion must fail.
    QTest::newRow("beyond float") << "en_US"
                                  << "1e39" << false << 0.0f;
    QTest::newRow("nan") << "en_US"
                         << "nan" << false << 0.0f;
}

void NumberTextTest::toReal()
{
    QFETCH(QString, locale);
    QFETCH(QString, input);
    QFETCH(bool, ok);
    QFETCH(float, expected);
    const auto value = text::toReal(input, QLocale(locale));
    // QCOMPARE on floats compares fuzzily, so a parse within float rounding of the expected value
    // passes.
    QCOMPARE(value.has_value(), ok);
    if (ok)
        QCOMPARE(*value, expected);
}

void NumberTextTest::realAsText_data()
{
    // Each value is formatted in an English and a German locale. The two columns differ only in
    // the decimal separator, and no digit grouping appears, so 1234567 stays as it is.
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("german");
    QTest::newRow("whole") << 1.0f << "1"
                           << "1";
    QTest::newRow("zero") << 0.0f << "0"
                          << "0";
    // Negative zero loses its sign.
    QTest::newRow("negative zero") << -0.0f << "0"
                                   << "0";
    QTest::newRow("half") << 1.5f << "1.5"
                          << "1,5";
    QTest::newRow("quarter") << 0.25f << "0.25"
                             << "0,25";
    QTest::newRow("negative") << -3.25f << "-3.25"
                              << "-3,25";
    QTest::newRow("tenth is shortest") << 0.1f << "0.1"
                                       << "0,1";
    QTest::newRow("twelve and a half") << 12.5f << "12.5"
                                       << "12,5";
    QTest::newRow("seven digits") << 1234567.0f << "1234567"
                                  << "1234567";
    // At most seven significant digits are kept, so 3.14159265 becomes 3.141593, and trailing
    // zeros are dropped, so 1.5 is not written 1.500000.
    QTest::newRow("rounded to seven") << 3.14159265f << "3.141593"
                                      << "3,141593";
    // Exponent form appears once the decimal exponent reaches 7 or falls below -4. So 123456789
    // gives 1.234568E+08 and 1e7 gives 1E+07, while 1234567 and 0.0001 stay plain. The exponent
    // carries a sign and at least two digits.
    QTest::newRow("large needs exponent") << 123456789.0f << "1.234568E+08"
                                          << "1,234568E+08";
    QTest::newRow("ten million") << 1.0e7f << "1E+07"
                                 << "1E+07";
    QTest::newRow("small keeps decimals") << 0.0001f << "0.0001"
                                          << "0,0001";
    QTest::newRow("tiny needs exponent") << 1.5e-5f << "1.5E-05"
                                         << "1,5E-05";
    QTest::newRow("max float") << std::numeric_limits<float>::max() << "3.402823E+38"
                               << "3,402823E+38";
}

void NumberTextTest::realAsText()
{
    QFETCH(float, value);
    QFETCH(QString, english);
    QFETCH(QString, german);
    QCOMPARE(text::realAsText(value, QLocale(QLocale::English, QLocale::UnitedStates)), english);
    QCOMPARE(text::realAsText(value, QLocale(QLocale::German, QLocale::Germany)), german);
    // realAsPlainText is checked against the English column in every row, so it must format
    // exactly like the US English locale.
    QCOMPARE(text::realAsPlainText(value), english);
}

void NumberTextTest::integerAsText()
{
    // Integers come out as bare digits with a leading minus and no grouping, so 9600 is not
    // written 9,600.
    QCOMPARE(text::integerAsText(0), QStringLiteral("0"));
    QCOMPARE(text::integerAsText(-32768), QStringLiteral("-32768"));
    QCOMPARE(text::integerAsText(9600), QStringLiteral("9600"));
}

// Runs the tests under a QCoreApplication, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(NumberTextTest)
#include "tst_numbertext.moc"
