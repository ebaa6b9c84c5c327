/*
 * Checks where the program keeps and reads its settings and port links, and how it notices a port
 * link moved. The decision rows drive DataLocation::decide from a program folder, whether it is
 * writable, a user folder and a system, and check the folder chosen for saving and the folder read
 * for defaults. Folders builds a temporary user folder and program folder holding files, dangling
 * links or chains of links; the read-path, port-device and mapping-stamp tests run against it. The
 * last test sets XDG_CONFIG_HOME to a temporary folder, saves through ScaleSession, reads the file
 * back and restores the variable.
 */
#include "config/Config.h"
#include "config/ConfigFile.h"
#include "platform/DataLocation.h"
#include "platform/ProgramLocation.h"
#include "platform/SerialDevices.h"
#include "session/ScaleSession.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using platform::DataLocation;
using platform::OperatingSystem;

// Lets the data columns and QFETCH carry OperatingSystem values, which QTest stores as QVariant.
Q_DECLARE_METATYPE(platform::OperatingSystem)

// Where the program keeps its files: beside itself when it may write there,
// otherwise in the user's folder with what lies beside it read as defaults.
class DataLocationTest : public QObject {
    Q_OBJECT
private slots:
    void decision_data();
    void decision();
    void settingsFileRead_data();
    void settingsFileRead();
    void portDevice_data();
    void portDevice();
    void mappingStampNoticesAMove_data();
    void mappingStampNoticesAMove();
    void mappingStampFollowsAFolderMadeAgain();
    void savedToTheUsersFolder();
};

// Taken together, the rows show the rule: a writable program folder is used as it is, with no
// defaults folder; otherwise the user folder is used and the program folder supplies the defaults;
// /usr and anything under it counts as unwritable even when it can be written.
void DataLocationTest::decision_data()
{
    QTest::addColumn<QString>("programFolder");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("userFolder");
    QTest::addColumn<OperatingSystem>("system");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("defaults");

    const QString user = QStringLiteral("/home/ann/.config/kivora");
    const auto linux = OperatingSystem::Linux;
    QTest::newRow("a folder of the user's own")
        << "/home/ann/scale" << true << user << linux << "/home/ann/scale"
        << "";
    QTest::newRow("read-only") << "/opt/kivora" << false << user << linux << user << "/opt/kivora";
    QTest::newRow("packaged, ordinary user")
        << "/usr/bin" << false << user << linux << user << "/usr/bin";
    // Writable for root, yet still redirected: the row's user folder is root's, and that is where
    // saving goes.
    QTest::newRow("packaged, root may write but does not")
        << "/usr/bin" << true << "/root/.config/kivora" << linux << "/root/.config/kivora"
        << "/usr/bin";
    QTest::newRow("/usr itself") << "/usr" << true << user << linux << user << "/usr";
    QTest::newRow("deeper under /usr")
        << "/usr/lib/kivora/bin" << true << user << linux << user << "/usr/lib/kivora/bin";
    // /usr/local is not treated like /usr: a writable /usr/local/bin is kept as the folder, and
    // only an unwritable one falls back to the user folder.
    QTest::newRow("/usr/local is the administrator's")
        << "/usr/local/bin" << true << user << linux << "/usr/local/bin"
        << "";
    QTest::newRow("/usr/local, ordinary user")
        << "/usr/local/bin" << false << user << linux << user << "/usr/local/bin";
    // The /usr check matches whole path components, so a folder that only begins with the letters
    // "usr" is a folder of its own.
    QTest::newRow("only named like /usr")
        << "/usrdata/kivora" << true << user << linux << "/usrdata/kivora"
        << "";
    // With an empty user folder there is nowhere to fall back to, so the program folder is used
    // even though it cannot be written, and there are no defaults.
    QTest::newRow("no home: stays beside the program")
        << "/usr/bin" << false << "" << linux << "/usr/bin"
        << "";
    // On Windows the choice rests on writability alone, as both Windows rows show.
    QTest::newRow("windows, Program Files")
        << "C:/Program Files/Kivora" << false << "C:/Users/ann/AppData/Local/kivora"
        << OperatingSystem::Windows << "C:/Users/ann/AppData/Local/kivora"
        << "C:/Program Files/Kivora";
    QTest::newRow("windows, a folder of the user's own")
        << "C:/scale" << true << "C:/Users/ann/AppData/Local/kivora" << OperatingSystem::Windows
        << "C:/scale"
        << "";
}

void DataLocationTest::decision()
{
    QFETCH(QString, programFolder);
    QFETCH(bool, writable);
    QFETCH(QString, userFolder);
    QFETCH(OperatingSystem, system);
    QFETCH(QString, folder);
    QFETCH(QString, defaults);
    // The base name passed here has to come back unchanged in baseName and decide the file name,
    // whichever folder is chosen.
    const DataLocation where = DataLocation::decide(programFolder, QStringLiteral("scale_left"),
                                                    writable, userFolder, system);
    QCOMPARE(where.folder, folder);
    QCOMPARE(where.defaultsFolder, defaults);
    QCOMPARE(where.baseName, QStringLiteral("scale_left"));
    // The file keeps the name the program was started under, wherever it is.
    QCOMPARE(config::iniPath(where), folder + QStringLiteral("/scale_left.ini"));
}

namespace {

// A user folder and a program folder with the named files in them.
struct Folders {
    QTemporaryDir dir;
    // The first argument becomes where.folder (saves, user/) and the second where.defaultsFolder
    // (defaults, bin/), as make() and the expected paths in settingsFileRead show.
    DataLocation where{dir.filePath(QStringLiteral("user")), dir.filePath(QStringLiteral("bin")),
                       QStringLiteral("k")};

    // Creates both folders even for an empty list, then each named path relative to the temporary
    // folder along with its parent folders; stops at the first failure and returns false.
    bool make(const QStringList &files)
    {
        if (!QDir().mkpath(where.folder) || !QDir().mkpath(where.defaultsFolder))
            return false;
        for (const QString &file : files) {
            const QString path = dir.filePath(file);
            if (!QDir().mkpath(QFileInfo(path).absolutePath()))
                return false;
            // "NAME dangling": a link to nowhere, as a port whose device is unplugged.
            const QLatin1String dangling(" dangling");
            // For "user/ports/com3 dangling", chopped() strips the suffix, leaving a link named
            // user/ports/com3 that points at a path which does not exist.
            const bool made =
                file.endsWith(dangling)
                    ? QFile::link(QStringLiteral("/dev/kivora-gone"), path.chopped(dangling.size()))
                    : QFile(path).open(QIODevice::WriteOnly);
            if (!made)
                return false;
        }
        return true;
    }

    // Steps, in the folder: "ln NAME TARGET" makes NAME a link to TARGET
    // (made beside and renamed over, as --link does), "rm NAME" removes it,
    // "mv NAME NEW" renames it, "dev NAME" makes a file that stands for a device.
    bool change(const QStringList &steps)
    {
        // Each step is split on single spaces, so paths in steps must not contain any; the parent
        // of the first path is created first, and that result is not checked.
        for (const QString &step : steps) {
            const QStringList words = step.split(' ');
            const QString path = dir.filePath(words.at(1));
            QDir().mkpath(QFileInfo(path).absolutePath());
            bool done = false;
            if (words.at(0) == QLatin1String("dev"))
                done = QFile(path).open(QIODevice::WriteOnly);
            else if (words.at(0) == QLatin1String("rm"))
                done = QFile::remove(path);
            else if (words.at(0) == QLatin1String("mv"))
                done = QDir().rename(path, dir.filePath(words.at(2)));
            else if (words.at(0) == QLatin1String("ln"))
                done = QFile::link(dir.filePath(words.at(2)), path + ".new") &&
                       ::rename(QFile::encodeName(path + ".new"), QFile::encodeName(path)) == 0;
            if (!done)
                return false;
        }
        return true;
    }
};

} // namespace

// Rows: no file at all gives the user path (the one a save would create), a defaults file alone is
// read, a user file outranks the defaults, and a defaults file with another base name is ignored.
void DataLocationTest::settingsFileRead_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("read");
    QTest::newRow("neither: the user's, to be written") << QStringList{} << "user/k.ini";
    QTest::newRow("defaults beside the program") << QStringList{"bin/k.ini"} << "bin/k.ini";
    QTest::newRow("the user's own wins") << QStringList{"bin/k.ini", "user/k.ini"} << "user/k.ini";
    QTest::newRow("another copy's defaults are not ours")
        << QStringList{"bin/kivora.ini"} << "user/k.ini";
}

void DataLocationTest::settingsFileRead()
{
    QFETCH(QStringList, files);
    QFETCH(QString, read);
    Folders folders;
    QVERIFY(folders.make(files));
    QCOMPARE(config::iniReadPath(folders.where), folders.dir.filePath(read));
    // Saves always go to the user's folder.
    QCOMPARE(config::iniPath(folders.where), folders.dir.filePath(QStringLiteral("user/k.ini")));
    // The note names the program folder exactly when the settings in use were read from there.
    QCOMPARE(config::settingsFileNote(folders.where).contains(folders.dir.filePath("bin")),
             read.startsWith(QLatin1String("bin/")));
}

// Port 3 throughout. A ports folder that exists decides the source, the user's before the
// program's, even when it has no link for this port; only with no ports folder anywhere does the
// system device /dev/ttyS2 come into use. A dangling link of the user's still counts.
void DataLocationTest::portDevice_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("device");
    QTest::newRow("no ports folder anywhere") << QStringList{} << "/dev/ttyS2";
    QTest::newRow("the user's own link") << QStringList{"user/ports/com3"} << "user/ports/com3";
    QTest::newRow("the default link serves") << QStringList{"bin/ports/com3"} << "bin/ports/com3";
    QTest::newRow("the user's link replaces the default")
        << QStringList{"bin/ports/com3", "user/ports/com3"} << "user/ports/com3";
    QTest::newRow("an unplugged link of the user's still counts")
        << QStringList{"bin/ports/com3", "user/ports/com3 dangling"} << "user/ports/com3";
    QTest::newRow("another default port leaves this one to the user")
        << QStringList{"bin/ports/com1", "user/ports/com1"} << "user/ports/com3";
    QTest::newRow("only defaults, none for this port: never the system's numbering")
        << QStringList{"bin/ports/com1"} << "bin/ports/com3";
}

void DataLocationTest::portDevice()
{
#ifndef Q_OS_LINUX
    QSKIP("port links are a Linux arrangement");
#endif
    QFETCH(QStringList, files);
    QFETCH(QString, device);
    Folders folders;
    QVERIFY(folders.make(files));
    // Absolute row values (the system device) are compared as they are; relative ones are made
    // absolute inside the temporary folder.
    const QString expected = device.startsWith('/') ? device : folders.dir.filePath(device);
    QCOMPARE(platform::devicePathForPort(3, folders.where), expected);
}

void DataLocationTest::mappingStampNoticesAMove_data()
{
    // Steps as Folders::change() takes them.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("change");
    QTest::addColumn<bool>("moves"); // the port leads elsewhere after the change
    const QStringList userLink{"dev dev/a", "dev dev/b", "ln user/ports/com3 dev/a"};
    QTest::newRow("nothing changes") << userLink << QStringList{} << false;
    QTest::newRow("the link names another device")
        << userLink << QStringList{"ln user/ports/com3 dev/b"} << true;
    QTest::newRow("the link is made again for the same device")
        << userLink << QStringList{"ln user/ports/com3 dev/a"} << false;
    QTest::newRow("the link is removed") << userLink << QStringList{"rm user/ports/com3"} << true;
    QTest::newRow("the ports folder is moved away")
        << userLink << QStringList{"mv user/ports user/old"} << true;
    QTest::newRow("the settings folder is moved away")
        << userLink << QStringList{"mv user gone"} << true;
    QTest::newRow("the device goes") << userLink << QStringList{"rm dev/a"} << true;
    // A change to port 1's link must leave port 3's stamp holding.
    QTest::newRow("another port's link changes")
        << userLink + QStringList{"ln user/ports/com1 dev/a"}
        << QStringList{"ln user/ports/com1 dev/b"} << false;
    // The user link reaches the device through an intermediate link, by-id/x; retargeting that
    // intermediate link moves the port, so the stamp has to follow the whole chain.
    QTest::newRow("a link further on names another device")
        << QStringList{"dev dev/a", "dev dev/b", "ln by-id/x dev/a", "ln user/ports/com3 by-id/x"}
        << QStringList{"ln by-id/x dev/b"} << true;
    const QStringList defaultLink{"dev dev/a", "dev dev/b", "ln bin/ports/com3 dev/a"};
    // Adding a user link takes over from the default link, and this one points at the other
    // device.
    QTest::newRow("the user's own link replaces the default")
        << defaultLink << QStringList{"ln user/ports/com3 dev/b"} << true;
    QTest::newRow("the default link names another device")
        << defaultLink << QStringList{"ln bin/ports/com3 dev/b"} << true;
}

// The stamp checked before every command must notice every change that moves
// the port to another device, and hold while none does (or it saves nothing).
void DataLocationTest::mappingStampNoticesAMove()
{
#ifndef Q_OS_LINUX
    QSKIP("port links are a Linux arrangement");
#endif
    QFETCH(QStringList, before);
    QFETCH(QStringList, change);
    QFETCH(bool, moves);
    Folders folders;
    QVERIFY(folders.make({}));
    // Resolves port 3 the same way the session would, so the device before and after the change
    // can be compared directly.
    const auto device = [&] {
        return platform::resolvePort(3, platform::devicePathForPort(3, folders.where)).device;
    };
    QVERIFY(folders.change(before));
    // The stamp is taken after the setup steps, so any later change counts as a change.
    const platform::MappingStamp stamp(platform::portMappingEntries(3, folders.where));
    const QString deviceBefore = device();
    QVERIFY(!deviceBefore.isEmpty());
    QVERIFY(stamp.holds());
    QVERIFY(folders.change(change));
    // Checks the row's own claim against real resolution first, so the stamp is tested against
    // what actually happens.
    QCOMPARE(device() != deviceBefore, moves); // the row says what it does
    QCOMPARE(stamp.holds(), !moves);
    QCOMPARE(stamp.holds(), !moves); // and says so again
}

// Watching folders must not lose sight of one made again: the ports folder
// moved away and a new one made with the same link still holds, and a
// change in the new one is noticed.
void DataLocationTest::mappingStampFollowsAFolderMadeAgain()
{
#ifndef Q_OS_LINUX
    QSKIP("port links are a Linux arrangement");
#endif
    Folders folders;
    QVERIFY(folders.make({}));
    QVERIFY(folders.change({"dev dev/a", "dev dev/b", "ln user/ports/com3 dev/a"}));
    const platform::MappingStamp stamp(platform::portMappingEntries(3, folders.where));
    QVERIFY(stamp.holds());
    // Moves the ports folder aside and builds a new one with the same link: the device is
    // unchanged, so the stamp must still hold.
    QVERIFY(folders.change({"mv user/ports user/old", "ln user/ports/com3 dev/a"}));
    QVERIFY(stamp.holds());
    QVERIFY(stamp.holds());
    // A change inside the newly made folder has to be noticed.
    QVERIFY(folders.change({"ln user/ports/com3 dev/b"}));
    QVERIFY(!stamp.holds());
}

void DataLocationTest::savedToTheUsersFolder()
{
    // A packaged program (under /usr) keeps even root's settings out of its
    // folder; the user's folder is made by the first save.
    QTemporaryDir home;
    // Records whether the variable was set, and its value, so both can be restored at the end.
    const bool hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    platform::ProgramLocation::set(QStringLiteral("/usr/lib/kivora-nonexistent"),
                                   QStringLiteral("scale_left"));
    const QString userFolder = home.filePath(QStringLiteral("kivora"));
    QCOMPARE(platform::settingsFolder(), userFolder);
    // Port 1 is a missing link of the user's, so nothing real is probed.
    QVERIFY(QDir().mkpath(userFolder + QStringLiteral("/ports")));

    session::ScaleSession session;
    // saveFinished carries a success flag first and a message second; the flag is tested and the
    // message is used as the failure text.
    QSignalSpy saved(&session, &session::ScaleSession::saveFinished);
    session.loadConfig();
    session::SettingsInput input;
    input.port = QStringLiteral("4");
    input.baud = QStringLiteral("19200");
    input.sampleTime = QStringLiteral("3");
    for (int i = 1; i <= 4; ++i) {
        input.labels[i] = QStringLiteral("L%1").arg(i);
        input.factors[i] = QStringLiteral("1");
    }
    QVERIFY(session.saveConfig(input));
    // Saving finishes asynchronously, so this waits for the signal instead of relying on
    // saveConfig's return value.
    QTRY_COMPARE(saved.size(), 1);
    QVERIFY2(saved.first().at(0).toBool(), qPrintable(saved.first().at(1).toString()));
    // The file takes the base name given to ProgramLocation::set, and the port text "4" is read
    // back as comPort 4.
    const auto written = config::readConfigFile(userFolder + QStringLiteral("/scale_left.ini"));
    QVERIFY(written);
    QCOMPARE(written->comPort, 4);
    QCOMPARE(written->labels[1], QStringLiteral("L1"));
    // Shuts the session down before the variable is restored.
    session.shutdown();
    if (hadConfigHome)
        qputenv("XDG_CONFIG_HOME", oldConfigHome);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

// Starts a QCoreApplication with no GUI, since none of these tests opens a window.
QTEST_GUILESS_MAIN(DataLocationTest)
#include "tst_datalocation.moc"
