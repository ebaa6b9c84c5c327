/*
 * Checks the pure rules behind serial port handling as Qt data-driven tests. These rules map a
 * port number to a device path on each system, read program names and legacy text, choose a
 * device's stable by-id name and parse the command line. They also turn device facts, lock files,
 * listings, open failures and port links into text. Each X_data slot fills a table of named rows,
 * and its partner X fetches the columns and compares one function's result against them. Slots
 * without a table build their inputs inline and run once.
 */
#include "cli/CommandLine.h"
#include "cli/PortCommands.h"
#include "platform/PortLinks.h"
#include "platform/SerialDevices.h"
#include "platform/SystemRules.h"

#include <QStringDecoder>
#include <QTest>

using platform::OperatingSystem;
using platform::PortMapping;
using platform::PortState;
using platform::SerialDevice;

// QTest::addColumn and QFETCH need every column type known to the meta-type system, so the enum
// and struct columns below depend on these declarations.
Q_DECLARE_METATYPE(platform::OperatingSystem)
Q_DECLARE_METATYPE(cli::Action)
Q_DECLARE_METATYPE(platform::DeviceFacts)
Q_DECLARE_METATYPE(platform::PortMapping)
Q_DECLARE_METATYPE(platform::PortOrigin)

// The rules for ports, names and files on each system, and the command line,
// as tables: none of it touches a device.
class PortRulesTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest pairs a slot with the slot of the same name plus _data, and runs the first once for
    // every row the second adds.
    void portPath_data();
    void portPath();
    void baseName_data();
    void baseName();
    void legacyEncoding();
    void stableName_data();
    void stableName();
    void portNumberText_data();
    void portNumberText();
    void commandLine_data();
    void commandLine();
    void listing();
    void listingWithoutPortsFolder_data();
    void listingWithoutPortsFolder();
    void openFailureSaysWhereItLooked();
    void deviceState_data();
    void deviceState();
    void lockHolder_data();
    void lockHolder();
    void portLink_data();
    void portLink();
    void deviceRow();
};

void PortRulesTest::portPath_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<OperatingSystem>("system");
    QTest::addColumn<bool>("portsFolder");
    QTest::addColumn<QString>("path");
    // Short aliases keep each row on one line.
    const auto linux = OperatingSystem::Linux;
    const auto windows = OperatingSystem::Windows;
    const auto unix = OperatingSystem::OtherUnix;
    // With a ports folder, port N is comN inside the root's ports folder, with N unchanged: 1
    // gives com1 and 255 gives com255.
    QTest::newRow("linux, ports folder") << 1 << linux << true << "/opt/k/ports/com1";
    QTest::newRow("linux, ports folder, last") << 255 << linux << true << "/opt/k/ports/com255";
    // Without the folder, Linux counts ttyS from zero, so port 12 gives /dev/ttyS11.
    QTest::newRow("linux, no ports folder") << 1 << linux << false << "/dev/ttyS0";
    QTest::newRow("linux, no ports folder, 12") << 12 << linux << false << "/dev/ttyS11";
    // Windows always gives COMN, and the second Windows row shows the portsFolder flag makes no
    // difference.
    QTest::newRow("windows") << 3 << windows << false << "COM3";
    QTest::newRow("windows ignores a ports folder") << 3 << windows << true << "COM3";
    // Other Unix systems get the ports-folder path even when no folder exists, because the listing
    // says such a port is otherwise not mapped.
    QTest::newRow("other unix, ports folder") << 2 << unix << true << "/opt/k/ports/com2";
    QTest::newRow("other unix, no ports folder") << 2 << unix << false << "/opt/k/ports/com2";
}

void PortRulesTest::portPath()
{
    QFETCH(int, number);
    QFETCH(OperatingSystem, system);
    QFETCH(bool, portsFolder);
    QFETCH(QString, path);
    // "/opt/k" is the root; the expected paths show ports/comN appended to it.
    QCOMPARE(platform::portDevicePath(number, system, QStringLiteral("/opt/k"), portsFolder), path);
}

void PortRulesTest::baseName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<OperatingSystem>("system");
    QTest::addColumn<QString>("baseName");
    // On Windows the .exe suffix is dropped regardless of case, only once and only from the end,
    // so a.exe.exe gives a.exe; any other suffix stays.
    QTest::newRow("windows .exe") << "kivora.exe" << OperatingSystem::Windows << "kivora";
    QTest::newRow("windows .EXE") << "Scale.EXE" << OperatingSystem::Windows << "Scale";
    QTest::newRow("windows, other suffix")
        << "scale.left" << OperatingSystem::Windows << "scale.left";
    QTest::newRow("windows, only the last") << "a.exe.exe" << OperatingSystem::Windows << "a.exe";
    // Every other system keeps the file name whole, .exe included.
    QTest::newRow("linux keeps .exe") << "kivora.exe" << OperatingSystem::Linux << "kivora.exe";
    QTest::newRow("linux plain") << "kivora" << OperatingSystem::Linux << "kivora";
    QTest::newRow("other unix keeps .exe") << "k.exe" << OperatingSystem::OtherUnix << "k.exe";
}

void PortRulesTest::baseName()
{
    QFETCH(QString, fileName);
    QFETCH(OperatingSystem, system);
    QFETCH(QString, baseName);
    QCOMPARE(platform::programBaseName(fileName, system), baseName);
}

void PortRulesTest::legacyEncoding()
{
    // On Windows the legacy encoding is the system's own code page.
    QCOMPARE(platform::legacyTextEncoding(OperatingSystem::Windows), QStringConverter::System);
    // Elsewhere every byte reads as a character: "Težina" from a Windows-1250 file
    // keeps its length and its ASCII, with the one 8-bit byte as Latin-1.
    for (auto system : {OperatingSystem::Linux, OperatingSystem::OtherUnix}) {
        // The decoder is created inside the loop, so each system starts with no error state left
        // from the one before.
        QStringDecoder decode(platform::legacyTextEncoding(system));
        QCOMPARE(QString(decode(QByteArray("Te\x9Eina"))), QStringLiteral("Te\u009Eina"));
        // The decoder must accept every byte, so a file in an unknown 8-bit code page still reads
        // without errors.
        QVERIFY(!decode.hasError());
    }
}

void PortRulesTest::stableName_data()
{
    // device is the node the port reaches, given is the path the user named, and linkTarget is
    // what the link should point to.
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("linkTarget");
    // /dev/ttyUSB1 has exactly one by-id name in the table, so the link goes to that name instead
    // of the node, whose number can change between plugs.
    QTest::newRow("a by-id name leads to it") << "/dev/ttyUSB1"
                                              << "/dev/ttyUSB1"
                                              << "/dev/serial/by-id/usb-B_Adapter_77-if00-port0";
    // ttyACM0 has two names, and usb-A_Board_34 wins although it is listed after usb-Z_Board_12,
    // so the choice goes by name and not by list order.
    QTest::newRow("two names: the first by name") << "/dev/ttyACM0"
                                                  << "/dev/ttyACM0"
                                                  << "/dev/serial/by-id/usb-A_Board_34-if00";
    // A by-id name given by the user is kept as it is.
    QTest::newRow("given by its by-id name") << "/dev/ttyUSB1"
                                             << "/dev/serial/by-id/usb-B_Adapter_77-if00-port0"
                                             << "/dev/serial/by-id/usb-B_Adapter_77-if00-port0";
    // A device with no by-id name keeps the path as given.
    QTest::newRow("no name: as given") << "/dev/ttyS0"
                                       << "/dev/ttyS0"
                                       << "/dev/ttyS0";
    // Here the given path differs from the device it resolves to, and with no by-id name the given
    // path is kept, not the resolved one.
    QTest::newRow("no name, given through another link") << "/dev/pts/4"
                                                         << "/tmp/sim-link"
                                                         << "/tmp/sim-link";
    // /dev/ttyUSB10 begins with /dev/ttyUSB1, yet the ttyUSB1 name must not apply, so device paths
    // are matched whole.
    QTest::newRow("a name for a similar device does not count") << "/dev/ttyUSB10"
                                                                << "/dev/ttyUSB10"
                                                                << "/dev/ttyUSB10";
}

void PortRulesTest::stableName()
{
    QFETCH(QString, device);
    QFETCH(QString, given);
    QFETCH(QString, linkTarget);
    // Each NameLink holds a by-id path first and the device it resolves to second.
    const QList<platform::NameLink> links{
        {"/dev/serial/by-id/usb-B_Adapter_77-if00-port0", "/dev/ttyUSB1"},
        {"/dev/serial/by-id/usb-Z_Board_12-if00", "/dev/ttyACM0"},
        {"/dev/serial/by-id/usb-A_Board_34-if00", "/dev/ttyACM0"},
    };
    QCOMPARE(platform::linkTargetFor(given, device, links), linkTarget);
}

void PortRulesTest::portNumberText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number"); // 0: refused
    // Only plain decimal digits in 1..255 pass, and surrounding blanks are trimmed, so " 7 " gives
    // 7.
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("255") << "255" << 255;
    QTest::newRow("blanks") << " 7 " << 7;
    QTest::newRow("0") << "0" << 0;
    // Out of range, signed, hex, prefixed, fractional and empty text all give no value.
    QTest::newRow("256") << "256" << 0;
    QTest::newRow("negative") << "-1" << 0;
    QTest::newRow("plus") << "+3" << 0;
    QTest::newRow("hex") << "0x10" << 0;
    QTest::newRow("device name") << "COM1" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("fraction") << "1.5" << 0;
}

void PortRulesTest::portNumberText()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    // value_or(0) turns a refused text into 0, which no accepted text yields, so one column covers
    // both outcomes.
    QCOMPARE(cli::portNumberFromText(text).value_or(0), number);
}

void PortRulesTest::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<cli::Action>("action");
    QTest::addColumn<int>("portNumber");
    QTest::addColumn<QString>("device");
    using cli::Action;
    // The program name is added by the test method; with no arguments the window opens.
    QTest::newRow("nothing: the window") << QStringList{} << Action::OpenWindow << 0 << "";
    // Options handled by Qt's GUI and by X11 pass through instead of being refused as unknown.
    QTest::newRow("Qt's window options pass")
        << QStringList{"-platform", "offscreen", "-style", "Fusion"} << Action::OpenWindow << 0
        << "";
    QTest::newRow("X11's window options pass")
        << QStringList{"-geometry", "+600+0", "-title", "Scale"} << Action::OpenWindow << 0 << "";
    // --record takes its file either as the next argument or after '=', and does not change the
    // action.
    QTest::newRow("--record") << QStringList{"--record", "w.csv"} << Action::OpenWindow << 0 << "";
    QTest::newRow("--headless") << QStringList{"--headless"} << Action::RunHeadless << 0 << "";
    QTest::newRow("--headless --record")
        << QStringList{"--headless", "--record=w.csv"} << Action::RunHeadless << 0 << "";
    // --record with nothing after it is refused.
    QTest::newRow("--record without a file")
        << QStringList{"--record"} << Action::Refuse << 0 << "";
    // --record-stable is a flag allowed with the window or headless mode, even beside --record.
    QTest::newRow("--record-stable")
        << QStringList{"--record-stable"} << Action::OpenWindow << 0 << "";
    QTest::newRow("--headless --record-stable --record")
        << QStringList{"--headless", "--record-stable", "--record", "w.csv"} << Action::RunHeadless
        << 0 << "";
    // --record-stable and --headless are both refused beside the one-shot commands --list-ports
    // and --calibrate.
    QTest::newRow("--record-stable with --list-ports")
        << QStringList{"--record-stable", "--list-ports"} << Action::Refuse << 0 << "";
    QTest::newRow("--record-stable with --calibrate")
        << QStringList{"--record-stable", "--calibrate"} << Action::Refuse << 0 << "";
    QTest::newRow("--headless with --list-ports")
        << QStringList{"--headless", "--list-ports"} << Action::Refuse << 0 << "";
    // -h, --help and --help-all all give help, and help wins even when a command is also given.
    QTest::newRow("--help") << QStringList{"--help"} << Action::ShowHelp << 0 << "";
    QTest::newRow("-h") << QStringList{"-h"} << Action::ShowHelp << 0 << "";
    QTest::newRow("--help-all") << QStringList{"--help-all"} << Action::ShowHelp << 0 << "";
    QTest::newRow("--version") << QStringList{"--version"} << Action::ShowVersion << 0 << "";
    QTest::newRow("help wins over a command")
        << QStringList{"--list-ports", "--help"} << Action::ShowHelp << 0 << "";
    QTest::newRow("--list-ports") << QStringList{"--list-ports"} << Action::ListPorts << 0 << "";
    // --link takes the port number as its value, either separate or after '=', and the device as
    // the single positional argument, which may come before the option.
    QTest::newRow("--link N DEVICE")
        << QStringList{"--link", "2", "/dev/ttyUSB0"} << Action::LinkPort << 2 << "/dev/ttyUSB0";
    QTest::newRow("--link=N DEVICE")
        << QStringList{"--link=255", "/dev/ttyACM0"} << Action::LinkPort << 255 << "/dev/ttyACM0";
    QTest::newRow("device first") << QStringList{"/dev/ttyUSB0", "--link", "2"} << Action::LinkPort
                                  << 2 << "/dev/ttyUSB0";
    // Unknown long and short options are refused rather than ignored.
    QTest::newRow("unknown option") << QStringList{"--bogus"} << Action::Refuse << 0 << "";
    QTest::newRow("unknown short option") << QStringList{"-x"} << Action::Refuse << 0 << "";
    // --link needs exactly one device: none or two are refused.
    QTest::newRow("--link without a device")
        << QStringList{"--link", "1"} << Action::Refuse << 0 << "";
    QTest::newRow("--link without anything") << QStringList{"--link"} << Action::Refuse << 0 << "";
    QTest::newRow("--link, two devices")
        << QStringList{"--link", "1", "/dev/a", "/dev/b"} << Action::Refuse << 0 << "";
    // The number after --link is held to the same 1..255 range as portNumberFromText.
    QTest::newRow("--link 0") << QStringList{"--link", "0", "/dev/ttyS0"} << Action::Refuse << 0
                              << "";
    QTest::newRow("--link 256") << QStringList{"--link", "256", "/dev/ttyS0"} << Action::Refuse << 0
                                << "";
    // The first value after --link is read as the number, so /dev/ttyS0 there fails even with a
    // valid number after it.
    QTest::newRow("--link DEVICE N")
        << QStringList{"--link", "/dev/ttyS0", "1"} << Action::Refuse << 0 << "";
    // Two commands at once, an argument after --list-ports, or a device with no command are all
    // refused.
    QTest::newRow("both commands")
        << QStringList{"--list-ports", "--link", "1", "/dev/ttyS0"} << Action::Refuse << 0 << "";
    QTest::newRow("--list-ports with an argument")
        << QStringList{"--list-ports", "extra"} << Action::Refuse << 0 << "";
    QTest::newRow("a stray argument") << QStringList{"/dev/ttyS0"} << Action::Refuse << 0 << "";
}

void PortRulesTest::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(cli::Action, action);
    QFETCH(int, portNumber);
    QFETCH(QString, device);
    // The program name goes first so the parser sees a full argument vector.
    const cli::Invocation invocation =
        cli::parseCommandLine(QStringList{QStringLiteral("kivora")} + arguments);
    QCOMPARE(invocation.action, action);
    QCOMPARE(invocation.portNumber, portNumber);
    QCOMPARE(invocation.device, device);
    // Error text is set exactly when the action is Refuse.
    QCOMPARE(invocation.error.isEmpty(), action != cli::Action::Refuse);
    // Every recording row names w.csv, so the expected file comes from the arguments instead of a
    // column; refused rows expect no file even when --record appears.
    const bool records =
        action != cli::Action::Refuse && (arguments.contains(QStringLiteral("--record")) ||
                                          !arguments.filter(QStringLiteral("--record=")).isEmpty());
    QCOMPARE(invocation.recordFile, records ? QStringLiteral("w.csv") : QString());
    // recordStable is set only when the flag is given and the line is not refused.
    QCOMPARE(invocation.recordStable, action != cli::Action::Refuse &&
                                          arguments.contains(QStringLiteral("--record-stable")));
    // Help must list this program's commands but not Qt's own GUI options.
    if (action == cli::Action::ShowHelp) {
        QVERIFY(invocation.help.contains(QLatin1String("--list-ports")));
        QVERIFY(invocation.help.contains(QLatin1String("--link")));
        QVERIFY(!invocation.help.contains(QLatin1String("-platform"))); // Qt's, not ours
    }
}

void PortRulesTest::listing()
{
    // This device fills every field the listing can print, so the expected text shows their order
    // and labels.
    SerialDevice adapter;
    adapter.path = QStringLiteral("/dev/ttyUSB0");
    adapter.description = QStringLiteral("USB Serial");
    adapter.manufacturer = QStringLiteral("Maker");
    adapter.serialNumber = QStringLiteral("A50285BI");
    adapter.vendorId = 0x0403;
    adapter.productId = 0x6001;
    adapter.stableName = QStringLiteral("/dev/serial/by-id/usb-Maker_USB_Serial_A50285BI-if00");
    // Status holds the state, the process holding the device (0 for none) and the group that would
    // grant access.
    adapter.status = {platform::DeviceState::NoAccess, 0, QStringLiteral("dialout")};
    SerialDevice onboard;
    onboard.path = QStringLiteral("/dev/ttyS0");
    // A busy device shows its holding process in the listing.
    onboard.status = {platform::DeviceState::Busy, 812, {}};
    // Each ListedPort is a mapping (number, link path, link target, resolved device) plus a state;
    // com11 has no target and resolves to itself, like a file that is not a link.
    const QList<cli::ListedPort> ports{
        {{1, "/k/ports/com1", "/dev/serial/by-id/usb-x", "/dev/ttyUSB0"}, PortState::Present},
        {{2, "/k/ports/com2", "/dev/ttyUSB7", ""}, PortState::Missing},
        {{10, "/k/ports/com10", "/dev/ttyACM0", "/dev/ttyACM0"}, PortState::Busy},
        {{11, "/k/ports/com11", "", "/k/ports/com11"}, PortState::NoAccess},
    };
    const QString text = cli::formatPortListing({adapter, onboard}, QStringLiteral("/k"), true,
                                                ports, OperatingSystem::Linux);
    // Vendor and product ids print as four hex digits. The access hint follows the devices because
    // one has NoAccess with group dialout. A resolved device appears in parentheses only when it
    // differs from the target, as for com1 but not com10, and com11 shows no arrow.
    QCOMPARE(text, QStringLiteral(
                       "Serial devices:\n"
                       "  /dev/ttyUSB0  description: USB Serial  manufacturer: Maker  serial: "
                       "A50285BI  usb: 0403:6001  by-id: "
                       "/dev/serial/by-id/usb-Maker_USB_Serial_A50285BI-if00  state: no access\n"
                       "  /dev/ttyS0  state: busy (process 812)\n"
                       "For access: sudo usermod -aG dialout $USER, then log in again.\n"
                       "Ports in /k/ports (port N is comN there and nothing else):\n"
                       "  com1 -> /dev/serial/by-id/usb-x (/dev/ttyUSB0)  present\n"
                       "  com2 -> /dev/ttyUSB7  missing\n"
                       "  com10 -> /dev/ttyACM0  busy\n"
                       "  com11  no access\n"));
}

void PortRulesTest::listingWithoutPortsFolder_data()
{
    QTest::addColumn<OperatingSystem>("system");
    QTest::addColumn<bool>("portsFolder");
    QTest::addColumn<QString>("portsPart");
    // Without a folder, Linux falls back to ttyS numbering while other Unix systems leave ports
    // unmapped.
    QTest::newRow("linux, no folder") << OperatingSystem::Linux << false
                                      << "No ports folder (/k/ports): port N is /dev/ttyS(N-1).";
    QTest::newRow("other unix, no folder") << OperatingSystem::OtherUnix << false
                                           << "No ports folder (/k/ports): port N is not mapped.";
    // A folder that exists but holds no ports suggests the --link command.
    QTest::newRow("an empty folder")
        << OperatingSystem::Linux << true
        << "Ports in /k/ports (port N is comN there and nothing else):\n"
           "  none; make one with --link N DEVICE";
    // Windows needs no folder, so it gives one line for every port.
    QTest::newRow("windows") << OperatingSystem::Windows << false << "Port N is COMN.";
}

void PortRulesTest::listingWithoutPortsFolder()
{
    QFETCH(OperatingSystem, system);
    QFETCH(bool, portsFolder);
    QFETCH(QString, portsPart);
    // An empty device list prints "none found" before the ports part, and the text ends with a
    // newline.
    QCOMPARE(cli::formatPortListing({}, QStringLiteral("/k"), portsFolder, {}, system),
             QStringLiteral("Serial devices:\n  none found\n") + portsPart + QLatin1Char('\n'));
}

void PortRulesTest::openFailureSaysWhereItLooked()
{
    SerialDevice moved;
    moved.path = QStringLiteral("/dev/ttyUSB1");
    moved.description = QStringLiteral("USB Serial");
    moved.stableName = QStringLiteral("/dev/serial/by-id/usb-Maker_1-if00");
    SerialDevice onboard;
    onboard.path = QStringLiteral("/dev/ttyS0");

    // The adapter moved from ttyUSB0 to ttyUSB1: the tooltip shows both.
    QCOMPARE(platform::describeOpenFailure({1, "/k/ports/com1", "/dev/ttyUSB0", ""}, {}),
             QStringLiteral("Port 1: /k/ports/com1 -> /dev/ttyUSB0 (does not exist)"));
    // Each device shows its description in parentheses and its stable name after '='; a bare
    // device shows only its path, and the text has no trailing newline.
    QCOMPARE(platform::describeSerialDevices({moved, onboard}),
             QStringLiteral("Serial devices:\n"
                            "  /dev/ttyUSB1 (USB Serial) = /dev/serial/by-id/usb-Maker_1-if00\n"
                            "  /dev/ttyS0"));
    // An empty list gives a single sentence instead of an empty header.
    QCOMPARE(platform::describeSerialDevices({}), QStringLiteral("No serial devices found."));
    // A link through a stable name shows the device it reaches, and the system's words.
    QCOMPARE(platform::describeOpenFailure(
                 {3, "/k/ports/com3", "/dev/serial/by-id/usb-x", "/dev/ttyACM0"},
                 QStringLiteral("Permission denied")),
             QStringLiteral("Port 3: /k/ports/com3 -> /dev/serial/by-id/usb-x -> /dev/ttyACM0\n"
                            "Permission denied"));
    // A port that is not reached through a link shows only its path, then the system's message on
    // its own line.
    QCOMPARE(platform::describeOpenFailure({4, "/dev/ttyS3", "", "/dev/ttyS3"},
                                           QStringLiteral("Device busy")),
             QStringLiteral("Port 4: /dev/ttyS3\nDevice busy"));
}

void PortRulesTest::deviceState_data()
{
    QTest::addColumn<platform::DeviceFacts>("facts");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("accessGroup");
    // The arguments are, in order: the device exists, access is granted, the lock holder's process
    // id, whether that process runs, whether it is this program, the device's group, and whether
    // that group may read and write.
    const auto facts = [](bool device, bool access, qint64 holder, bool running, bool ours,
                          const char *group = "dialout", bool groupAccess = true) {
        return platform::DeviceFacts{
            device, access, holder, running, ours, QString::fromLatin1(group), groupAccess};
    };
    // The rows imply the order of checks: a missing device first, then access, then a running
    // holder, which reads "open here" when it is this program and busy otherwise.
    QTest::newRow("free") << facts(true, true, 0, false, false) << "free"
                          << "";
    QTest::newRow("nothing there, or not a device")
        << facts(false, false, 0, false, false) << "missing"
        << "";
    QTest::newRow("locked by another program")
        << facts(true, true, 4711, true, false) << "busy (process 4711)"
        << "";
    // A lock whose process no longer runs is ignored, so the device reads as free.
    QTest::newRow("a stale lock: its program has gone")
        << facts(true, true, 4711, false, false) << "free"
        << "";
    QTest::newRow("locked by this program") << facts(true, true, 99, true, true) << "open here"
                                            << "";
    QTest::newRow("no access") << facts(true, false, 0, false, false) << "no access"
                               << "dialout";
    // No access outranks busy, since a busy state cannot be used without access anyway.
    QTest::newRow("no access, and busy: access comes first")
        << facts(true, false, 4711, true, false) << "no access"
        << "dialout";
    // The device's own group is suggested when it may read and write and is not root; otherwise
    // dialout is suggested, and a device with access gets no group.
    QTest::newRow("no access, the device's own group")
        << facts(true, false, 0, false, false, "uucp") << "no access"
        << "uucp";
    QTest::newRow("no access, a group that may not read and write: dialout")
        << facts(true, false, 0, false, false, "tty", false) << "no access"
        << "dialout";
    QTest::newRow("no access, root's group: dialout")
        << facts(true, false, 0, false, false, "root") << "no access"
        << "dialout";
}

void PortRulesTest::deviceState()
{
    QFETCH(platform::DeviceFacts, facts);
    QFETCH(QString, state);
    QFETCH(QString, accessGroup);
    const platform::DeviceStatus status = platform::deviceStatus(facts);
    QCOMPARE(platform::deviceStatusText(status), state);
    QCOMPARE(status.accessGroup, accessGroup);
    // The access command is only checked when a group is suggested.
    if (!accessGroup.isEmpty())
        QCOMPARE(platform::accessCommand(accessGroup),
                 QStringLiteral("sudo usermod -aG %1 $USER").arg(accessGroup));
}

void PortRulesTest::lockHolder_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<qint64>("holder");
    // The holder is the number on the first line, with leading blanks skipped and the newline
    // optional.
    QTest::newRow("Qt's serial ports") << QByteArray("1234\nkivora\nbench\n") << qint64(1234);
    QTest::newRow("ten columns, as older programs write it")
        << QByteArray("      4711\n") << qint64(4711);
    QTest::newRow("no newline") << QByteArray("77") << qint64(77);
    // Contents that give no positive number yield 0, meaning no holder.
    QTest::newRow("empty") << QByteArray() << qint64(0);
    QTest::newRow("not a number") << QByteArray("\x01\x02\x00\x00") << qint64(0);
    QTest::newRow("zero") << QByteArray("0\n") << qint64(0);
    QTest::newRow("negative") << QByteArray("-5\n") << qint64(0);
}

void PortRulesTest::lockHolder()
{
    QFETCH(QByteArray, contents);
    QFETCH(qint64, holder);
    QCOMPARE(platform::lockHolderFrom(contents), holder);
}

void PortRulesTest::portLink_data()
{
    QTest::addColumn<platform::PortMapping>("mapping");
    QTest::addColumn<platform::PortOrigin>("origin");
    QTest::addColumn<QString>("text");
    using platform::PortOrigin;
    // The arrow is U+2192, and the link path shows as ports/comN, without the root before it.
    QTest::newRow("a device") << PortMapping{2, "/k/ports/com2", "/dev/ttyACM0", "/dev/ttyACM0"}
                              << PortOrigin::Own << "ports/com2 \u2192 /dev/ttyACM0";
    // A resolved device that differs from the target is shown in parentheses.
    QTest::newRow("through a stable name")
        << PortMapping{2, "/k/ports/com2", "/dev/serial/by-id/usb-A-if00", "/dev/ttyACM1"}
        << PortOrigin::Own << "ports/com2 \u2192 /dev/serial/by-id/usb-A-if00 (/dev/ttyACM1)";
    // An empty resolved device with a target means the target is not there.
    QTest::newRow("unplugged") << PortMapping{7, "/k/ports/com7", "/dev/ttyUSB0", ""}
                               << PortOrigin::Own << "ports/com7 \u2192 /dev/ttyUSB0 (not there)";
    // An empty target and an empty resolved device mean the port is not linked.
    QTest::newRow("not linked") << PortMapping{2, "/k/ports/com2", "", ""} << PortOrigin::Own
                                << "ports/com2: not linked";
    // An empty target with the link path resolving to itself means a file that is not a link.
    QTest::newRow("not a link") << PortMapping{3, "/k/ports/com3", "", "/k/ports/com3"}
                                << PortOrigin::Own << "ports/com3 (not a link)";
    // A Default origin reads as not linked and names the program's default target.
    QTest::newRow("the default beside the program")
        << PortMapping{1, "/usr/lib/k/ports/com1", "/dev/ttyUSB0", "/dev/ttyUSB0"}
        << PortOrigin::Default
        << "ports/com1: not linked (the program's default \u2192 /dev/ttyUSB0)";
    // With system numbering, the text names the ttyS device that serves until a port is linked.
    QTest::newRow("no ports folder")
        << PortMapping{4, "/dev/ttyS3", "", "/dev/ttyS3"} << PortOrigin::SystemNumbering
        << "ports/com4: not linked (port 4 is /dev/ttyS3 until a port is linked)";
}

void PortRulesTest::portLink()
{
    QFETCH(platform::PortMapping, mapping);
    QFETCH(platform::PortOrigin, origin);
    QFETCH(QString, text);
    QCOMPARE(platform::describePortLink(mapping, origin), text);
}

// The dialog's columns: the stable name without its folder, an empty column
// where the system says nothing.
void PortRulesTest::deviceRow()
{
    SerialDevice uno;
    uno.path = QStringLiteral("/dev/ttyACM0");
    uno.description = QStringLiteral("Uno R3");
    uno.manufacturer = QStringLiteral("Arduino");
    uno.serialNumber = QStringLiteral("7573530");
    uno.vendorId = 0x2341;
    uno.stableName = QStringLiteral("/dev/serial/by-id/usb-Arduino_7573530-if00");
    uno.status = {platform::DeviceState::Free, 0, {}};
    QCOMPARE(platform::deviceRow(uno), (QStringList{"/dev/ttyACM0", "Uno R3", "Arduino", "7573530",
                                                    "usb-Arduino_7573530-if00", "free"}));
    QCOMPARE(platform::describeDevice(uno),
             QStringLiteral("/dev/ttyACM0  description: Uno R3  manufacturer: Arduino  serial: "
                            "7573530  usb: 2341:????  by-id: "
                            "/dev/serial/by-id/usb-Arduino_7573530-if00  state: free"));
    SerialDevice bare;
    bare.path = QStringLiteral("/dev/ttyS0");
    // A device with only a path gives empty columns, and its unset status reads as missing.
    QCOMPARE(platform::deviceRow(bare), (QStringList{"/dev/ttyS0", "", "", "", "", "missing"}));
}

// QTEST_GUILESS_MAIN provides a main with a non-GUI application, and the .moc include supplies the
// Q_OBJECT code for a class defined in this source file.
QTEST_GUILESS_MAIN(PortRulesTest)
#include "tst_portrules.moc"
