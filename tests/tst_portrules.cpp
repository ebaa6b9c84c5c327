#include "cli/CommandLine.h"
#include "cli/PortCommands.h"
#include "platform/SerialDevices.h"
#include "platform/SystemRules.h"

#include <QStringDecoder>
#include <QTest>

using platform::OperatingSystem;
using platform::PortMapping;
using platform::PortState;
using platform::SerialDevice;

Q_DECLARE_METATYPE(platform::OperatingSystem)
Q_DECLARE_METATYPE(cli::Action)

// The rules for ports, names and files on each system, and the command line,
// as tables: none of it touches a device.
class PortRulesTest : public QObject {
    Q_OBJECT
private slots:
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
};

void PortRulesTest::portPath_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<OperatingSystem>("system");
    QTest::addColumn<bool>("portsFolder");
    QTest::addColumn<QString>("path");
    const auto linux = OperatingSystem::Linux;
    const auto windows = OperatingSystem::Windows;
    const auto unix = OperatingSystem::OtherUnix;
    QTest::newRow("linux, ports folder") << 1 << linux << true << "/opt/k/ports/com1";
    QTest::newRow("linux, ports folder, last") << 255 << linux << true << "/opt/k/ports/com255";
    QTest::newRow("linux, no ports folder") << 1 << linux << false << "/dev/ttyS0";
    QTest::newRow("linux, no ports folder, 12") << 12 << linux << false << "/dev/ttyS11";
    QTest::newRow("windows") << 3 << windows << false << "COM3";
    QTest::newRow("windows ignores a ports folder") << 3 << windows << true << "COM3";
    QTest::newRow("other unix, ports folder") << 2 << unix << true << "/opt/k/ports/com2";
    QTest::newRow("other unix, no ports folder") << 2 << unix << false << "/opt/k/ports/com2";
}

void PortRulesTest::portPath()
{
    QFETCH(int, number);
    QFETCH(OperatingSystem, system);
    QFETCH(bool, portsFolder);
    QFETCH(QString, path);
    QCOMPARE(platform::portDevicePath(number, system, QStringLiteral("/opt/k"), portsFolder), path);
}

void PortRulesTest::baseName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<OperatingSystem>("system");
    QTest::addColumn<QString>("baseName");
    QTest::newRow("windows .exe") << "kivora.exe" << OperatingSystem::Windows << "kivora";
    QTest::newRow("windows .EXE") << "Scale.EXE" << OperatingSystem::Windows << "Scale";
    QTest::newRow("windows, other suffix")
        << "scale.left" << OperatingSystem::Windows << "scale.left";
    QTest::newRow("windows, only the last") << "a.exe.exe" << OperatingSystem::Windows << "a.exe";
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
    QCOMPARE(platform::legacyTextEncoding(OperatingSystem::Windows), QStringConverter::System);
    // Elsewhere every byte reads as a character: "Težina" from a Windows-1250 file
    // keeps its length and its ASCII, with the one 8-bit byte as Latin-1.
    for (auto system : {OperatingSystem::Linux, OperatingSystem::OtherUnix}) {
        QStringDecoder decode(platform::legacyTextEncoding(system));
        QCOMPARE(QString(decode(QByteArray("Te\x9Eina"))), QStringLiteral("Te\u009Eina"));
        QVERIFY(!decode.hasError());
    }
}

void PortRulesTest::stableName_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("linkTarget");
    QTest::newRow("a by-id name leads to it") << "/dev/ttyUSB1"
                                              << "/dev/ttyUSB1"
                                              << "/dev/serial/by-id/usb-B_Adapter_77-if00-port0";
    QTest::newRow("two names: the first by name") << "/dev/ttyACM0"
                                                  << "/dev/ttyACM0"
                                                  << "/dev/serial/by-id/usb-A_Board_34-if00";
    QTest::newRow("given by its by-id name") << "/dev/ttyUSB1"
                                             << "/dev/serial/by-id/usb-B_Adapter_77-if00-port0"
                                             << "/dev/serial/by-id/usb-B_Adapter_77-if00-port0";
    QTest::newRow("no name: as given") << "/dev/ttyS0"
                                       << "/dev/ttyS0"
                                       << "/dev/ttyS0";
    QTest::newRow("no name, given through another link") << "/dev/pts/4"
                                                         << "/tmp/sim-link"
                                                         << "/tmp/sim-link";
    QTest::newRow("a name for a similar device does not count") << "/dev/ttyUSB10"
                                                                << "/dev/ttyUSB10"
                                                                << "/dev/ttyUSB10";
}

void PortRulesTest::stableName()
{
    QFETCH(QString, device);
    QFETCH(QString, given);
    QFETCH(QString, linkTarget);
    const QList<platform::NameLink> links{
        {"/dev/serial/by-id/usb-B_Adapter_77-if00-port0", "/dev/ttyUSB1"},
        {"/dev/serial/by-id/usb-Z_Board_12-if00", "/dev/ttyACM0"},
        {"/dev/serial/by-id/usb-A_Board_34-if00", "/dev/ttyACM0"},
    };
    QCOMPARE(cli::linkTargetFor(given, device, links), linkTarget);
}

void PortRulesTest::portNumberText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number"); // 0: refused
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("255") << "255" << 255;
    QTest::newRow("blanks") << " 7 " << 7;
    QTest::newRow("0") << "0" << 0;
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
    QCOMPARE(cli::portNumberFromText(text).value_or(0), number);
}

void PortRulesTest::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<cli::Action>("action");
    QTest::addColumn<int>("portNumber");
    QTest::addColumn<QString>("device");
    using cli::Action;
    QTest::newRow("nothing: the window") << QStringList{} << Action::OpenWindow << 0 << "";
    QTest::newRow("Qt's window options pass")
        << QStringList{"-platform", "offscreen", "-style", "Fusion"} << Action::OpenWindow << 0
        << "";
    QTest::newRow("X11's window options pass")
        << QStringList{"-geometry", "+600+0", "-title", "Scale"} << Action::OpenWindow << 0 << "";
    QTest::newRow("--record") << QStringList{"--record", "w.csv"} << Action::OpenWindow << 0 << "";
    QTest::newRow("--headless") << QStringList{"--headless"} << Action::RunHeadless << 0 << "";
    QTest::newRow("--headless --record")
        << QStringList{"--headless", "--record=w.csv"} << Action::RunHeadless << 0 << "";
    QTest::newRow("--record without a file")
        << QStringList{"--record"} << Action::Refuse << 0 << "";
    QTest::newRow("--record-stable")
        << QStringList{"--record-stable"} << Action::OpenWindow << 0 << "";
    QTest::newRow("--headless --record-stable --record")
        << QStringList{"--headless", "--record-stable", "--record", "w.csv"} << Action::RunHeadless
        << 0 << "";
    QTest::newRow("--record-stable with --list-ports")
        << QStringList{"--record-stable", "--list-ports"} << Action::Refuse << 0 << "";
    QTest::newRow("--record-stable with --calibrate")
        << QStringList{"--record-stable", "--calibrate"} << Action::Refuse << 0 << "";
    QTest::newRow("--headless with --list-ports")
        << QStringList{"--headless", "--list-ports"} << Action::Refuse << 0 << "";
    QTest::newRow("--help") << QStringList{"--help"} << Action::ShowHelp << 0 << "";
    QTest::newRow("-h") << QStringList{"-h"} << Action::ShowHelp << 0 << "";
    QTest::newRow("--help-all") << QStringList{"--help-all"} << Action::ShowHelp << 0 << "";
    QTest::newRow("--version") << QStringList{"--version"} << Action::ShowVersion << 0 << "";
    QTest::newRow("help wins over a command")
        << QStringList{"--list-ports", "--help"} << Action::ShowHelp << 0 << "";
    QTest::newRow("--list-ports") << QStringList{"--list-ports"} << Action::ListPorts << 0 << "";
    QTest::newRow("--link N DEVICE")
        << QStringList{"--link", "2", "/dev/ttyUSB0"} << Action::LinkPort << 2 << "/dev/ttyUSB0";
    QTest::newRow("--link=N DEVICE")
        << QStringList{"--link=255", "/dev/ttyACM0"} << Action::LinkPort << 255 << "/dev/ttyACM0";
    QTest::newRow("device first") << QStringList{"/dev/ttyUSB0", "--link", "2"} << Action::LinkPort
                                  << 2 << "/dev/ttyUSB0";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << Action::Refuse << 0 << "";
    QTest::newRow("unknown short option") << QStringList{"-x"} << Action::Refuse << 0 << "";
    QTest::newRow("--link without a device")
        << QStringList{"--link", "1"} << Action::Refuse << 0 << "";
    QTest::newRow("--link without anything") << QStringList{"--link"} << Action::Refuse << 0 << "";
    QTest::newRow("--link, two devices")
        << QStringList{"--link", "1", "/dev/a", "/dev/b"} << Action::Refuse << 0 << "";
    QTest::newRow("--link 0") << QStringList{"--link", "0", "/dev/ttyS0"} << Action::Refuse << 0
                              << "";
    QTest::newRow("--link 256") << QStringList{"--link", "256", "/dev/ttyS0"} << Action::Refuse << 0
                                << "";
    QTest::newRow("--link DEVICE N")
        << QStringList{"--link", "/dev/ttyS0", "1"} << Action::Refuse << 0 << "";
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
    const cli::Invocation invocation =
        cli::parseCommandLine(QStringList{QStringLiteral("kivora")} + arguments);
    QCOMPARE(invocation.action, action);
    QCOMPARE(invocation.portNumber, portNumber);
    QCOMPARE(invocation.device, device);
    QCOMPARE(invocation.error.isEmpty(), action != cli::Action::Refuse);
    const bool records =
        action != cli::Action::Refuse && (arguments.contains(QStringLiteral("--record")) ||
                                          !arguments.filter(QStringLiteral("--record=")).isEmpty());
    QCOMPARE(invocation.recordFile, records ? QStringLiteral("w.csv") : QString());
    QCOMPARE(invocation.recordStable, action != cli::Action::Refuse &&
                                          arguments.contains(QStringLiteral("--record-stable")));
    if (action == cli::Action::ShowHelp) {
        QVERIFY(invocation.help.contains(QLatin1String("--list-ports")));
        QVERIFY(invocation.help.contains(QLatin1String("--link")));
        QVERIFY(!invocation.help.contains(QLatin1String("-platform"))); // Qt's, not ours
    }
}

void PortRulesTest::listing()
{
    SerialDevice adapter;
    adapter.path = QStringLiteral("/dev/ttyUSB0");
    adapter.description = QStringLiteral("USB Serial");
    adapter.manufacturer = QStringLiteral("Maker");
    adapter.serialNumber = QStringLiteral("A50285BI");
    adapter.vendorId = 0x0403;
    adapter.productId = 0x6001;
    adapter.stableName = QStringLiteral("/dev/serial/by-id/usb-Maker_USB_Serial_A50285BI-if00");
    SerialDevice onboard;
    onboard.path = QStringLiteral("/dev/ttyS0");
    const QList<cli::ListedPort> ports{
        {{1, "/k/ports/com1", "/dev/serial/by-id/usb-x", "/dev/ttyUSB0"}, PortState::Present},
        {{2, "/k/ports/com2", "/dev/ttyUSB7", ""}, PortState::Missing},
        {{10, "/k/ports/com10", "/dev/ttyACM0", "/dev/ttyACM0"}, PortState::Busy},
        {{11, "/k/ports/com11", "", "/k/ports/com11"}, PortState::NoAccess},
    };
    const QString text = cli::formatPortListing({adapter, onboard}, QStringLiteral("/k"), true,
                                                ports, OperatingSystem::Linux);
    QCOMPARE(text,
             QStringLiteral("Serial devices:\n"
                            "  /dev/ttyUSB0  description: USB Serial  manufacturer: Maker  serial: "
                            "A50285BI  usb: 0403:6001  by-id: "
                            "/dev/serial/by-id/usb-Maker_USB_Serial_A50285BI-if00\n"
                            "  /dev/ttyS0\n"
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
    QTest::newRow("linux, no folder") << OperatingSystem::Linux << false
                                      << "No ports folder (/k/ports): port N is /dev/ttyS(N-1).";
    QTest::newRow("other unix, no folder") << OperatingSystem::OtherUnix << false
                                           << "No ports folder (/k/ports): port N is not mapped.";
    QTest::newRow("an empty folder")
        << OperatingSystem::Linux << true
        << "Ports in /k/ports (port N is comN there and nothing else):\n"
           "  none; make one with --link N DEVICE";
    QTest::newRow("windows") << OperatingSystem::Windows << false << "Port N is COMN.";
}

void PortRulesTest::listingWithoutPortsFolder()
{
    QFETCH(OperatingSystem, system);
    QFETCH(bool, portsFolder);
    QFETCH(QString, portsPart);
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
    QCOMPARE(platform::describeSerialDevices({moved, onboard}),
             QStringLiteral("Serial devices:\n"
                            "  /dev/ttyUSB1 (USB Serial) = /dev/serial/by-id/usb-Maker_1-if00\n"
                            "  /dev/ttyS0"));
    QCOMPARE(platform::describeSerialDevices({}), QStringLiteral("No serial devices found."));
    // A link through a stable name shows the device it reaches, and the system's words.
    QCOMPARE(platform::describeOpenFailure(
                 {3, "/k/ports/com3", "/dev/serial/by-id/usb-x", "/dev/ttyACM0"},
                 QStringLiteral("Permission denied")),
             QStringLiteral("Port 3: /k/ports/com3 -> /dev/serial/by-id/usb-x -> /dev/ttyACM0\n"
                            "Permission denied"));
    QCOMPARE(platform::describeOpenFailure({4, "/dev/ttyS3", "", "/dev/ttyS3"},
                                           QStringLiteral("Device busy")),
             QStringLiteral("Port 4: /dev/ttyS3\nDevice busy"));
}

QTEST_GUILESS_MAIN(PortRulesTest)
#include "tst_portrules.moc"
