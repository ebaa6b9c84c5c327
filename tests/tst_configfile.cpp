/*
 * Qt Test cases for reading and writing the scale's settings file, and for locating the program it
 * belongs to. parse_data feeds raw bytes to parseConfig and states whether they parse and what
 * each field must hold. Every row that parses is also written with formatConfig and parsed again,
 * and must give equal settings. The file tests work in a QTemporaryDir. On Unix they also use
 * symbolic links, permissions and a file-size limit to check how writeConfigFile fails and what it
 * leaves on disk. The last test checks ProgramLocation::fromInvocation and that iniPath follows
 * the base name that was set.
 */
#include "config/ConfigFile.h"
#include "platform/ProgramLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#endif

using config::Config;

// QTest runs each private slot as one test. A slot ending in _data supplies the rows for the slot
// of the same name without that suffix.
class ConfigFileTest : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void writesTheKnownLayout();
    void roundTrip_data();
    void roundTrip();
    void missingFileGivesNothing();
    void failedWriteKeepsTheOldFile();
    void failedReplaceSaysWhy();
    void saveKeepsLinkAndPermissions();
    void iniPathFollowsTheInvokedName();
};

// The exact bytes formatConfig writes for a default Config, as writesTheKnownLayout checks. There
// are three CRLF records: the port, the quoted baud and the sample time; four quoted labels; four
// factors.
static const QByteArray DefaultFile =
    "1,\"9600\",2\r\n\"Weight1(g-Kg-T):\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n";

void ConfigFileTest::parse_data()
{
    // The expected port, baud, sample time, labels and factors are read only when ok is true, so
    // failing rows fill them with zeros and empty values.
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<int>("sampleTime");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<float>>("factors");

    const QStringList defaultLabels{"Weight1(g-Kg-T):", "nc", "nc", "nc"};
    const QList<float> ones{1, 1, 1, 1};
    QTest::newRow("defaults") << DefaultFile << true << 1 << "9600" << 2 << defaultLabels << ones;
    QTest::newRow("values")
        << QByteArray("3,\"19200\",5\r\n\"a\",\"b\",\"c\",\"d\"\r\n1.5,.25,-0.5,2E1\r\n") << true
        << 3 << "19200" << 5 << QStringList{"a", "b", "c", "d"}
        << QList<float>{1.5f, 0.25f, -0.5f, 20.0f};
    QTest::newRow("quoted comma")
        << QByteArray("1,\"9600\",2\r\n\"Tank 1, left\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n")
        << true << 1 << "9600" << 2 << QStringList{"Tank 1, left", "nc", "nc", "nc"} << ones;
    // The reader counts fields, not lines: the sample time 2 comes from the start of the second
    // line, and labels and factors then follow on that same line with no final line end.
    QTest::newRow("field from the next line")
        << QByteArray("1,\"9600\"\r\n2,\"a\",\"b\",\"c\",\"d\",1,1,1,1") << true << 1 << "9600" << 2
        << QStringList{"a", "b", "c", "d"} << ones;
    QTest::newRow("blanks before fields")
        << QByteArray("  1, \"9600\" ,\t2\r\n \"a\", \"b\",\"c\",\"d\"\r\n 1, 1 ,1,1\r\n") << true
        << 1 << "9600" << 2 << QStringList{"a", "b", "c", "d"} << ones;
    QTest::newRow("text after closing quote skipped")
        << QByteArray("1,\"9600\"xyz,2\r\n\"a\"!,\"b\",\"c\",\"d\"\r\n1,1,1,1\r\n") << true << 1
        << "9600" << 2 << QStringList{"a", "b", "c", "d"} << ones;
    QTest::newRow("extra fields ignored") << DefaultFile + "junk,\"more\",99\r\n"
                                          << true << 1 << "9600" << 2 << defaultLabels << ones;
    QTest::newRow("LF line ends") << QByteArray(DefaultFile).replace("\r\n", "\n") << true << 1
                                  << "9600" << 2 << defaultLabels << ones;
    QTest::newRow("CR line ends") << QByteArray(DefaultFile).replace("\r\n", "\r") << true << 1
                                  << "9600" << 2 << defaultLabels << ones;
    QTest::newRow("label of 10,000 characters")
        << QByteArray("1,\"9600\",2\r\n\"" + QByteArray(10000, 'w') +
                      "\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n")
        << true << 1 << "9600" << 2 << QStringList{QString(10000, 'w'), "nc", "nc", "nc"} << ones;
    QTest::newRow("trailing garbage") << DefaultFile + QByteArray(5000, '\xff') << true << 1
                                      << "9600" << 2 << defaultLabels << ones;
    QTest::newRow("UTF-8 BOM") << "\xef\xbb\xbf" + DefaultFile << true << 1 << "9600" << 2
                               << defaultLabels << ones;
    QTest::newRow("UTF-8 label")
        << QByteArray("1,\"9600\",2\r\n\"Vaga \xc5\xa1\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n")
        << true << 1 << "9600" << 2
        << QStringList{QString::fromUtf8("Vaga \xc5\xa1"), "nc", "nc", "nc"} << ones;
    QTest::newRow("8-bit label")
        << QByteArray("1,\"9600\",2\r\n\"Te\xe8\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n") << true << 1
        << "9600" << 2 << QStringList{QString::fromLatin1("Te\xe8"), "nc", "nc", "nc"} << ones;
    // Fractions round half to even: 2.5 gives port 2 and 3.5 gives sample time 4.
    QTest::newRow("fraction rounds to even")
        << QByteArray("2.5,\"9600\",3.5\r\n\"a\",\"b\",\"c\",\"d\"\r\n1,1,1,1\r\n") << true << 2
        << "9600" << 4 << QStringList{"a", "b", "c", "d"} << ones;
    // The reader takes what it can convert; the port and the window judge the rest.
    QTest::newRow("port 0 and abc baud still read")
        << QByteArray("0,\"abc\",0\r\n\"a\",\"b\",\"c\",\"d\"\r\n1,1,1,1\r\n") << true << 0 << "abc"
        << 0 << QStringList{"a", "b", "c", "d"} << ones;

    const QStringList none;
    const QList<float> noFactors;
    QTest::newRow("empty") << QByteArray() << false << 0 << "" << 0 << none << noFactors;
    QTest::newRow("two records") << QByteArray("1,\"9600\",2\r\n\"a\",\"b\",\"c\",\"d\"\r\n")
                                 << false << 0 << "" << 0 << none << noFactors;
    QTest::newRow("missing field")
        << QByteArray("1,\"9600\",2\r\n\"a\",\"b\",\"c\",\"d\"\r\n1,1,1\r\n") << false << 0 << ""
        << 0 << none << noFactors;
    QTest::newRow("port not a number")
        << QByteArray("x,\"9600\",2\r\n\"a\",\"b\",\"c\",\"d\"\r\n1,1,1,1\r\n") << false << 0 << ""
        << 0 << none << noFactors;
    QTest::newRow("port out of range")
        << QByteArray("40000,\"9600\",2\r\n\"a\",\"b\",\"c\",\"d\"\r\n1,1,1,1\r\n") << false << 0
        << "" << 0 << none << noFactors;
    // The comma is always a field separator, so "1,5,1,1,1" gives the factors 1, 5, 1, 1, and the
    // fifth value is an ignored extra field.
    QTest::newRow("comma decimal factor")
        << QByteArray("1,\"9600\",2\r\n\"a\",\"b\",\"c\",\"d\"\r\n1,5,1,1,1\r\n") << true << 1
        << "9600" << 2 << QStringList{"a", "b", "c", "d"} << QList<float>{1, 5, 1, 1};
    // 1e39 is above the largest float (about 3.4e38), so the whole parse fails rather than storing
    // infinity.
    QTest::newRow("factor beyond float")
        << QByteArray("1,\"9600\",2\r\n\"a\",\"b\",\"c\",\"d\"\r\n1e39,1,1,1\r\n") << false << 0
        << "" << 0 << none << noFactors;
    QTest::newRow("unterminated quote")
        << QByteArray("1,\"9600,2\r\n\"a\",\"b\",\"c\",\"d\"\r\n1,1,1,1\r\n") << false << 0 << ""
        << 0 << none << noFactors;
    QTest::newRow("junk") << QByteArray(100000, '\x01') << false << 0 << "" << 0 << none
                          << noFactors;
    // 1 << 20 is 1,048,576 commas, all of them empty fields.
    QTest::newRow("a megabyte of commas")
        << QByteArray(1 << 20, ',') << false << 0 << "" << 0 << none << noFactors;
    // The literal's own size, so the NUL inside it counts.
    QTest::newRow("NUL bytes") << QByteArrayLiteral(
                                      "1\0,\"9600\",2\r\n\"a\",\"b\",\"c\",\"d\"\r\n1,1,1,1\r\n")
                               << false << 0 << "" << 0 << none << noFactors;
}

void ConfigFileTest::parse()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, ok);
    const auto parsed = config::parseConfig(contents);
    QCOMPARE(parsed.has_value(), ok);
    if (!ok)
        return;
    QFETCH(int, port);
    QFETCH(QString, baud);
    QFETCH(int, sampleTime);
    QFETCH(QStringList, labels);
    QFETCH(QList<float>, factors);
    QCOMPARE(int(parsed->comPort), port);
    QCOMPARE(parsed->baud, baud);
    QCOMPARE(int(parsed->sampleTime), sampleTime);
    // Config's labels and factors are read at indexes 1 to 4, while the expected lists start at 0.
    for (int i = 1; i <= 4; ++i) {
        QCOMPARE(parsed->labels[i], labels[i - 1]);
        QCOMPARE(parsed->factors[i], factors[i - 1]);
    }
    // Whatever loads saves back readable, as the same settings.
    QCOMPARE(config::parseConfig(config::formatConfig(*parsed)) == parsed, true);
}

void ConfigFileTest::writesTheKnownLayout()
{
    QCOMPARE(config::formatConfig(Config()), DefaultFile);
    Config c;
    // Factor index 0 does not appear in the written line. 1.0e8f is written in exponent form with
    // a sign and two exponent digits.
    c.factors = {0, 1.5f, 0.25f, -0.5f, 1.0e8f};
    QVERIFY(config::formatConfig(c).endsWith("1.5,0.25,-0.5,1E+08\r\n"));
}

void ConfigFileTest::roundTrip_data()
{
    QTest::addColumn<Config>("config");
    Config values;
    values.comPort = 12;
    values.baud = QStringLiteral("115200");
    values.sampleTime = 32000;
    values.labels = {QString(), "Tank 1, left", "<img src=x>", QString::fromUtf8("\xc5\xa1koljka"),
                     ""};
    // The large and tiny factors check that the exponent form reads back as the same float.
    values.factors = {0, 0.1f, -2.5f, 3.4e20f, 1e-6f};
    QTest::newRow("values") << values;
    Config longLabel;
    longLabel.labels[2] = QString(10000, QLatin1Char('w'));
    QTest::newRow("long label") << longLabel;
}

void ConfigFileTest::roundTrip()
{
    QFETCH(Config, config);
    const auto back = config::parseConfig(config::formatConfig(config));
    QVERIFY(back);
    QCOMPARE(*back == config, true);
}

void ConfigFileTest::missingFileGivesNothing()
{
    // A missing file gives an empty result, not default settings.
    QTemporaryDir dir;
    QVERIFY(!config::readConfigFile(dir.filePath("absent.ini")));
}

// A user who linked the settings file elsewhere, or closed its permissions,
// keeps both after a save.
void ConfigFileTest::saveKeepsLinkAndPermissions()
{
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("shared")));
    const QString target = dir.filePath("shared/scale.ini");
    const QString link = dir.filePath("kivora.ini");
    Config first;
    QString error;
    QVERIFY(config::writeConfigFile(target, first, &error));
    const auto restricted = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(target, restricted));
    // The link target is relative, so it resolves from the link's own folder to shared/scale.ini.
    QVERIFY(QFile::link(QStringLiteral("shared/scale.ini"), link));

    Config second;
    second.baud = QStringLiteral("19200");
    // Saving through the link must write the target file and leave the link in place as a link.
    QVERIFY2(config::writeConfigFile(link, second, &error), qPrintable(error));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(config::readConfigFile(target)->baud, QStringLiteral("19200"));
    QCOMPARE(QFile::permissions(target) & 0x7077, restricted); // owner, group, others
    // Only the target is in the shared folder, so no side file was left next to it.
    QCOMPARE(QDir(dir.filePath("shared")).entryList(QDir::Files), QStringList{"scale.ini"});
#else
    QSKIP("symbolic links and these permissions are Unix's");
#endif
}

void ConfigFileTest::failedWriteKeepsTheOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("k.ini");
    QString error;
    Config first;
    first.baud = QStringLiteral("4800");
    QVERIFY(config::writeConfigFile(path, first, &error));
    QCOMPARE(config::readConfigFile(path)->baud, QStringLiteral("4800"));

    // A label with a double quote is written so that every other field survives.
    Config quoted = first;
    // A double quote would end the quoted field early. It reads back as a single quote, and the
    // next label stays intact.
    quoted.labels[1] = QStringLiteral("12\" pan");
    QVERIFY(config::writeConfigFile(path, quoted, &error));
    const auto back = config::readConfigFile(path);
    QVERIFY(back);
    QCOMPARE(back->labels[1], QStringLiteral("12' pan"));
    QCOMPARE(back->labels[2], QStringLiteral("nc"));

#ifdef Q_OS_UNIX
    // The disk fills up mid-write (a file size limit stands in for it, also as
    // root): the save fails and the old file stays whole.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    // 16 bytes is shorter than any formatted file, since DefaultFile alone is longer, so the write
    // stops partway. Because SIGXFSZ is ignored above, the write returns an error instead of the
    // signal ending the test.
    tiny.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    Config second;
    second.baud = QStringLiteral("19200");
    // Only this call runs under the limit. The old limit comes back before any check, so the test
    // log can still be written.
    const bool written = config::writeConfigFile(path, second, &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // If the write did succeed, the failure message shows the file's size.
    QVERIFY2(!written, qPrintable(QString::number(QFileInfo(path).size())));
    QVERIFY(!error.isEmpty());
    QCOMPARE(config::readConfigFile(path)->labels[1], QStringLiteral("12' pan"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"k.ini"}); // no temporary left
#endif
}

void ConfigFileTest::failedReplaceSaysWhy()
{
#ifdef Q_OS_UNIX
    // A folder where the file should be cannot be replaced, also for root.
    QTemporaryDir dir;
    const QString path = dir.filePath("k.ini");
    // mkpath with "inside" makes k.ini a directory that is not empty.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("k.ini/inside")));
    QString error;
    QVERIFY(!config::writeConfigFile(path, Config{}, &error));
    // The error text is the system's message for EISDIR, decoded as local 8-bit.
    QCOMPARE(error, QString::fromLocal8Bit(std::strerror(EISDIR)));
    QVERIFY(QFileInfo(path).isDir());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{}); // no side file left
#else
    QSKIP("the system's words for a folder in the way are Unix's here");
#endif
}

void ConfigFileTest::iniPathFollowsTheInvokedName()
{
    using platform::ProgramLocation;
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("bin"));
    QFile exe(dir.filePath("bin/kivora"));
    QVERIFY(exe.open(QIODevice::WriteOnly));
    // The owner-execute bit makes the empty file count as a program, so the PATH search in the
    // last case can find it.
    exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    exe.close();
    // A copy made as a symlink elsewhere keeps its own name and folder.
    QVERIFY(QFile::link(dir.filePath("bin/kivora"), dir.filePath("scale.left")));

    // Each case gives argv[0], the expected folder relative to the temporary directory, and the
    // expected base name. A symlink is not followed, so "./scale.left" stays in the top folder
    // under its own name.
    const struct {
        const char *argv0;
        const char *folder;
        const char *baseName;
    } cases[] = {
        {"./bin/kivora", "bin", "kivora"},
        {"./scale.left", "", "scale.left"},
        {"bin/../scale.left", "", "scale.left"},
        {"kivora", "bin", "kivora"}, // found through PATH
    };
    // The search path is a colon-separated list like PATH. Its first entry does not exist and must
    // be skipped on the way to bin.
    const QString searchPath = QStringLiteral("/nonexistent:") + dir.filePath("bin");
    for (const auto &c : cases) {
        const auto location = ProgramLocation::fromInvocation(c.argv0, dir.path(), searchPath);
        // cleanPath turns dir.filePath("") into the directory itself and resolves "bin/.." in the
        // third case.
        QCOMPARE(location.folder, QDir::cleanPath(dir.filePath(c.folder)));
        QCOMPARE(location.baseName, QString::fromLatin1(c.baseName));
    }

    // iniPath is the folder that was set, plus the base name, plus ".ini": the folder with
    // "scale.left" gives scale.left.ini there.
    ProgramLocation::set(dir.path(), QStringLiteral("scale.left"));
    QCOMPARE(config::iniPath(), dir.filePath("scale.left.ini"));
}

// The test runs with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(ConfigFileTest)
#include "tst_configfile.moc"
