#include "ControllerCore.h"
#include "LoadProfile.h"
#include "ScaleInUse.h"
#include "link/NumberRule.h"
#include "support/SettingsRecord.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <array>
#include <functional>

using controller::ControllerCore;
using controller::Settings;
using controller::SettingsStore;

namespace {

// Raw counts for a load in kg with the default settings (10 kg cell, factor 1).
constexpr double kCountsPerKg = 4194304.0 / 10.0;
int32_t countsFor(double kg)
{
    return int32_t(std::lround(kg * kCountsPerKg));
}

// EEPROM as the chip has it: blank is 0xFF. It can lose power after a given
// number of writes: that write lands half-done and later ones never happen.
class ModelEeprom : public controller::Eeprom {
public:
    ModelEeprom() { bytes.fill(0xFF); }
    uint8_t read(uint16_t address) override { return bytes.at(address); }
    void write(uint16_t address, uint8_t value) override
    {
        ++writes;
        if (writesLeft == 0)
            return;
        if (writesLeft > 0 && --writesLeft == 0)
            value = uint8_t(value ^ 0xA5); // torn
        bytes.at(address) = value;
    }
    bool busy() override { return busyFor > 0 && busyFor--; }

    std::array<uint8_t, 1024> bytes;
    int writes = 0;
    int writesLeft = -1; // -1: power never fails
    int busyFor = 0;     // busy() says yes this many times
};

// A controller on the bench: feed it lines and readings, collect what it says.
struct Bench {
    explicit Bench(ModelEeprom &eeprom) { core.begin(eeprom); }

    QByteArray send(const QByteArray &bytes)
    {
        QByteArray replies;
        for (char c : bytes) {
            if (const char *reply = core.receive(uint8_t(c), now))
                replies += reply;
        }
        settle();
        return replies;
    }
    QByteArray ask(const QByteArray &command) { return send(command + '\r'); }
    void reading(int32_t raw) { core.addReading(raw, now); }
    // Readings at the converter's ten a second for this long: long enough by
    // default for the scale to be stable.
    void hold(int32_t raw, int ms = 1500)
    {
        for (int t = 0; t < ms; t += kReadingMs) {
            now = uint16_t(now + kReadingMs);
            core.addReading(raw, now);
            core.service(now);
        }
        settle();
    }
    // Plays a load profile (kivora-sim's form) for this long at ten readings
    // a second, calling each(seconds) after every reading; what the
    // controller said on its own meanwhile.
    QByteArray play(const char *profileText, double seconds,
                    const std::function<void(double)> &each = {})
    {
        LoadProfile profile;
        std::string error;
        if (!profile.parse(profileText, &error))
            qFatal("bad profile: %s", error.c_str());
        profile.seed(7);
        QByteArray late;
        for (int ms = 0; ms <= seconds * 1000; ms += kReadingMs) {
            now = uint16_t(now + kReadingMs);
            core.addReading(countsFor(profile.sample(ms / 1000.0)), now);
            core.service(now);
            if (const char *reply = core.takeLateReply())
                late += reply;
            if (each)
                each(ms / 1000.0);
        }
        return late;
    }
    static constexpr int kReadingMs = 100;
    // Lets a save under way finish.
    void settle()
    {
        for (int i = 0; i < 1000 && core.saving(); ++i)
            core.service(now);
    }

    ControllerCore core;
    uint16_t now = 0;
};

} // namespace

class ControllerCoreTest : public QObject {
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void setValueForms_data();
    void setValueForms();
    void lines_data();
    void lines();
    void weight_data();
    void weight();
    void filterSmoothsAndFollowsSteps();
    void outputsSwitchWithHysteresis();
    void missingSensor();
    void railsSwitchOutputsOff_data();
    void railsSwitchOutputsOff();
    void settingsSurviveAReset();
    void damagedStoreGivesDefaults_data();
    void damagedStoreGivesDefaults();
    void savesOnlyChanges();
    void saveWaitsForTheEeprom();
    void powerCutDuringASave();
    void sequenceNumberWraps();
    void taresSpreadOverTheStore();
    void loadsTheTwoCopyLayout();
    void divisions_data();
    void divisions();
    void oneRangeTestForReplyAndOutputs();
    void lostByteDropsItsLine();
    void stability_data();
    void stability();
    void status_data();
    void status();
    void zeroTracking_data();
    void zeroTracking();
    void trackedZeroKeptThroughANewFactor();
    void spikes_data();
    void spikes();
    void tareWaitsForStable();
    void scaleInUseRestsMostOfTheTime_data();
    void scaleInUseRestsMostOfTheTime();
    void scaleInUseFollowsItsSeed();
};

// Conversations with a fresh controller holding 3.5 kg, a reading after each line:
// lines sent, replies expected.
void ControllerCoreTest::commands_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("replies");
    QTest::newRow("probe") << QByteArray("AT\r") << QByteArray("OK\r\n");
    QTest::newRow("weight") << QByteArray("PV01?\r") << QByteArray("PV01=3.500\r\n");
    QTest::newRow("defaults") << QByteArray("SV01?\rSV02?\rSV03?\rSV04?\rSV05?\rSV06?\r")
                              << QByteArray("SV01=10\r\nSV02=1\r\nSV03=0\r\nSV04=0\r\nSV05=0\r\n"
                                            "SV06=0\r\n");
    QTest::newRow("tare zeroes the weight")
        << QByteArray("TARE\rPV01?\r") << QByteArray("PV01=0.000\r\n");
    // The load did not move, so the tare is no motion: a second one is taken at once too.
    QTest::newRow("tares back to back") << QByteArray("TARE\rST01?\rTARE\rST01?\rPV01?\r")
                                        << QByteArray("ST01=SZ-\r\nST01=SZ-\r\nPV01=0.000\r\n");
    QTest::newRow("calibration scales the weight")
        << QByteArray("SV02=2\rPV01?\rSV01=20\rPV01?\r")
        << QByteArray("SV02=2\r\nPV01=7.000\r\nSV01=20\r\nPV01=14.000\r\n");
    QTest::newRow("unknown lines get no answer")
        << QByteArray("at\rHELLO\rSV09?\rSV00?\rSV0?\rSV01\rSV01?x\rPV01\rPV02?\rAT \r TARE\r"
                      "ST01\rST02?\r\r")
        << QByteArray();
    QTest::newRow("and change nothing")
        << QByteArray("SV01!5\rSV01 = 5\rSV01?\r") << QByteArray("SV01=10\r\n");
}

void ControllerCoreTest::commands()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, replies);
    ModelEeprom eeprom;
    Bench bench(eeprom);
    bench.hold(countsFor(3.5));
    QVERIFY(sent.endsWith('\r'));
    QList<QByteArray> lines = sent.split('\r');
    lines.removeLast(); // what follows the last CR
    QByteArray said;
    for (const QByteArray &line : lines) {
        said += bench.ask(line);
        bench.hold(countsFor(3.5), Bench::kReadingMs);
    }
    QCOMPARE(said, replies);
}

// "SVnn=" + value: the reply is the value now held, in the shortest form that
// reads back as the same value; a refused value leaves the old one.
void ControllerCoreTest::setValueForms_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("refused");
    auto row = [](const char *command, const char *reply) {
        QTest::newRow(command) << QByteArray(command) << QByteArray(reply) << false;
    };
    auto refused = [](const char *command, const char *reply) {
        QTest::newRow(command) << QByteArray(command) << QByteArray(reply) << true;
    };
    row("SV02=1.5", "SV02=1.5");
    row("SV02=1,5", "SV02=1.5");
    row("SV02=2.5E-05", "SV02=0.000025");
    row("SV02=1.234568E+08", "SV02=123456800");
    row("SV02=1.000", "SV02=1");
    row("SV02=0.0000015", "SV02=1.5E-06");
    row("SV02=3e19", "SV02=3E+19");
    row("SV02=.5", "SV02=0.5");
    row("SV02=5.", "SV02=5");
    row("SV02=+7", "SV02=7");
    row("SV02= 2 ", "SV02=2");
    row("SV02=123456789012", "SV02=123456789000"); // nine digits kept, rounded
    row("SV02=0.1234567896", "SV02=0.12345679");   // rounded up into a trailing zero
    refused("SV02=", "SV02=1");
    refused("SV02=abc", "SV02=1");
    refused("SV02=0", "SV02=1");
    refused("SV02=-1.5", "SV02=1");
    refused("SV02=1,5,5", "SV02=1");
    refused("SV02=1e", "SV02=1");
    refused("SV02=1e+", "SV02=1");
    refused("SV02=E5", "SV02=1");
    refused("SV02=1 5", "SV02=1");
    refused("SV02=0x10", "SV02=1");
    refused("SV02=1e20", "SV02=1"); // beyond the range kept
    refused("SV02=1e-21", "SV02=1");
    row("SV01=1", "SV01=1");
    row("SV01=32767", "SV01=32767");
    row("SV01=20.0", "SV01=20");
    row("SV01=1e3", "SV01=1000");
    refused("SV01=0", "SV01=10");
    refused("SV01=32768", "SV01=10");
    refused("SV01=12.5", "SV01=10");
    refused("SV01=-5", "SV01=10");
    refused("SV01=", "SV01=10");
    row("SV03=12,5", "SV03=12.5");
    row("SV04=0", "SV04=0");
    row("SV05=-0", "SV05=0");
    refused("SV06=-2", "SV06=0");
    row("SV06=250", "SV06=250");
}

void ControllerCoreTest::setValueForms()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(bool, refused);
    ModelEeprom eeprom;
    Bench bench(eeprom);
    const QByteArray old = bench.ask(command.left(4) + '?');
    QCOMPARE(bench.ask(command), reply + "\r\n");
    QCOMPARE(eeprom.writes > 0, old != reply + "\r\n"); // saved when it changed
    if (refused)
        QCOMPARE(reply + "\r\n", old);
    // What the reply says is held: asking again gives the same, and sending
    // the reply's value back changes nothing.
    QCOMPARE(bench.ask(command.left(4) + '?'), reply + "\r\n");
    QCOMPARE(bench.ask(reply), reply + "\r\n");
    // The desktop reads the reply as the value that was sent.
    const QString sent = QString::fromLatin1(command.mid(5)).replace(',', '.');
    const QString held = QString::fromLatin1(reply.mid(5));
    if (!refused && sent.count(QRegularExpression("\\d")) <= 9)
        QCOMPARE(float(devicelink::readNumber(held)), float(devicelink::readNumber(sent)));
}

void ControllerCoreTest::lines_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("replies");
    const QByteArray longest = "SV03=" + QByteArray(25, '0') + "12"; // 32 characters
    QTest::newRow("LF ignored anywhere") << QByteArray("\nA\nT\r\n") << QByteArray("OK\r\n");
    QTest::newRow("CR alone ends a line") << QByteArray("AT\rAT\r") << QByteArray("OK\r\nOK\r\n");
    QTest::newRow("nothing before CR") << QByteArray("AT") << QByteArray();
    QTest::newRow("longest line") << longest + '\r' << QByteArray("SV03=12\r\n");
    QTest::newRow("one more is dropped")
        << "SV03=0" + longest.mid(5) + "\rSV03?\r" << QByteArray("SV03=0\r\n");
    QTest::newRow("dropped up to the next CR, whatever it holds")
        << QByteArray(40, 'x') + "AT\rAT\r" << QByteArray("OK\r\n");
    QTest::newRow("a very long line") << QByteArray(5000, 'A') + "\rAT\r" << QByteArray("OK\r\n");
    QTest::newRow("a NUL after a command") << QByteArray("AT\0\rTARE\0\r", 10) << QByteArray();
    QTest::newRow("NUL and 8-bit bytes are just characters")
        << QByteArray("A\0T\r\xff\rAT\r", 9) << QByteArray("OK\r\n");
}

void ControllerCoreTest::lines()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, replies);
    ModelEeprom eeprom;
    Bench bench(eeprom);
    QCOMPARE(bench.send(sent), replies);
}

void ControllerCoreTest::weight_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("zero") << 0 << QByteArray() << QByteArray("PV01=0.000");
    QTest::newRow("rated load") << 4194304 << QByteArray() << QByteArray("PV01=10.000");
    QTest::newRow("three decimals")
        << countsFor(6.1725) << QByteArray("SV01=20\r") << QByteArray("PV01=12.345");
    QTest::newRow("negative") << countsFor(-0.25) << QByteArray() << QByteArray("PV01=-0.250");
    QTest::newRow("no negative zero") << -100 << QByteArray() << QByteArray("PV01=0.000");
    QTest::newRow("most negative reading below the rail")
        << -8388607 << QByteArray() << QByteArray("PV01=-20.000");
    QTest::newRow("capacity and factor")
        << 4194304 << QByteArray("SV01=500\rSV02=0,8\r") << QByteArray("PV01=400.000");
    QTest::newRow("small factor") << 4194304 << QByteArray("SV02=2.5E-05\r")
                                  << QByteArray("PV01=0.000");
    QTest::newRow("largest cell") << 4194304 << QByteArray("SV01=32767\r")
                                  << QByteArray("PV01=32767.000");
    QTest::newRow("beyond what is shown")
        << 8388606 << QByteArray("SV01=32767\rSV02=1E+05\r") << QByteArray("ERR: over range");
    // The converter's rails are a saturated input, whatever the settings make of them.
    QTest::newRow("high rail") << 8388607 << QByteArray("SV01=1\r")
                               << QByteArray("ERR: over range");
    QTest::newRow("low rail") << -8388608 << QByteArray() << QByteArray("ERR: over range");
    // 2^17 counts are 0.3125 kg: a half division exactly, which goes away from zero.
    QTest::newRow("half a division") << 131072 << QByteArray() << QByteArray("PV01=0.313");
    QTest::newRow("half a division below") << -131072 << QByteArray() << QByteArray("PV01=-0.313");
    // The largest factor: a count is far beyond the cell, either way; the
    // limits in counts are all below one.
    const QByteArray largest = "SV02=9.99999999E+19\r";
    QTest::newRow("largest factor, empty") << 0 << largest << QByteArray("PV01=0.000");
    QTest::newRow("largest factor, a count") << 1 << largest << QByteArray("ERR: over range");
    QTest::newRow("largest factor, a count below")
        << -1 << largest << QByteArray("ERR: over range");
    // The smallest: no reading comes near a division, nor a limit.
    const QByteArray smallest = "SV01=32767\rSV02=1E-20\r";
    QTest::newRow("smallest factor") << 8388606 << smallest << QByteArray("PV01=0.000");
    QTest::newRow("smallest factor, below") << -8388606 << smallest << QByteArray("PV01=0.000");
    // Below zero the weight is shown down to 2,000,000 kg or 400,000,000 divisions.
    const QByteArray tons = "SV01=32767\rSV02=100\rSV07=10\r";
    QTest::newRow("far below zero") << -2097152 << tons << QByteArray("PV01=-1638350");
    QTest::newRow("beyond 2E+06 kg below") << -4194304 << tons << QByteArray("ERR: over range");
    const QByteArray fine = "SV01=32767\rSV07=0.0001\r";
    QTest::newRow("many divisions below") << -4194304 << fine << QByteArray("PV01=-32767.0000");
    QTest::newRow("beyond 4E+08 divisions below")
        << -8388607 << fine << QByteArray("ERR: over range");
    // Nine digits, each right: 32767 × (1 - 2^-22) kg is 32766.99219 kg...
    QTest::newRow("the largest cell in its finest divisions")
        << 4194303 << fine << QByteArray("PV01=32766.9922");
    // ...and a factor of nine digits adds 0.00033 kg to it.
    QTest::newRow("and a factor of nine digits")
        << 4194303 << QByteArray("SV01=32767\rSV02=1.00000001\rSV07=0.0001\r")
        << QByteArray("PV01=32766.9925");
}

void ControllerCoreTest::weight()
{
    QFETCH(int, raw);
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, reply);
    ModelEeprom eeprom;
    Bench bench(eeprom);
    bench.reading(raw);
    bench.send(setup);
    QCOMPARE(bench.ask("PV01?"), reply + "\r\n");
    // The weight in kg the simulator shows agrees with the reply, to half a division.
    if (reply.startsWith("PV01=")) {
        const controller::Decimal d = bench.core.settings().division();
        const double division = d.mantissa * std::pow(10.0, d.exponent);
        QVERIFY2(std::abs(bench.core.weight() - reply.mid(5).toDouble()) <= division * 0.5001,
                 qPrintable(QString::number(bench.core.weight(), 'g', 12)));
    }
}

void ControllerCoreTest::filterSmoothsAndFollowsSteps()
{
    ModelEeprom eeprom;
    Bench bench(eeprom);
    // Noise of a few counts averages out over the last four readings...
    const int32_t base = countsFor(5.0);
    for (int32_t noise : {40, -40, 40, -40, 40, -40})
        bench.reading(base + noise);
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=5.000\r\n"));
    // ...a small change comes in a quarter at a time once it is more than one reading...
    bench.reading(base + 400 * 4);
    bench.reading(base + 400 * 4);
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=5.001\r\n")); // (40 - 40 + 40 + 1600) / 4
    // ...while a new load shows from its second reading.
    bench.reading(countsFor(2.0));
    bench.reading(countsFor(2.0));
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=2.000\r\n"));
    // Tare takes the filtered value.
    bench.hold(countsFor(2.0));
    bench.ask("TARE");
    bench.reading(countsFor(2.0) + 40);
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=0.000\r\n"));
    bench.hold(countsFor(3.0), 300);
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=1.000\r\n"));
}

void ControllerCoreTest::outputsSwitchWithHysteresis()
{
    ModelEeprom eeprom;
    Bench bench(eeprom);
    bench.send("SV03=1\rSV04=2\rSV06=0,5\r"); // Out3 stays off; hysteresis 0.01 kg (10 kg cell)
    const struct {
        double kg;
        uint8_t outputs;
    } steps[] = {
        {0.0, 0b0000},    {0.499, 0b0000}, {0.5001, 0b1000}, {0.995, 0b1000},
        {1.0001, 0b1001}, {0.991, 0b1001}, {0.989, 0b1000},  {0.995, 0b1000},
        {2.5, 0b1011},    {0.3, 0b0000},   {10.0, 0b1011},
    };
    for (const auto &step : steps) {
        for (int i = 0; i <= ControllerCore::kFilterLength; ++i) // settled
            bench.reading(countsFor(step.kg));
        QVERIFY2(bench.core.outputs() == step.outputs, qPrintable(QString::number(step.kg)));
    }
    bench.ask("SV06=0"); // a setpoint of 0 turns its output off at once
    QCOMPARE(bench.core.outputs(), uint8_t(0b0011));
    bench.ask("SV03=40");
    QCOMPARE(bench.core.outputs(), uint8_t(0b0010));
}

void ControllerCoreTest::missingSensor()
{
    ModelEeprom eeprom;
    Bench bench(eeprom);
    const QByteArray noSensor = "ERR: no load cell\r\n";
    QCOMPARE(bench.ask("PV01?"), noSensor); // never a reading
    QVERIFY(!noSensor.startsWith("PV01="));
    QCOMPARE(bench.send("SV03=1\rAT\r"), QByteArray("SV03=1\r\nOK\r\n"));
    QCOMPARE(bench.core.outputs(), uint8_t(0));

    bench.reading(countsFor(4.0));
    QCOMPARE(bench.core.outputs(), uint8_t(0b0001));
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=4.000\r\n"));
    bench.now = ControllerCore::kSensorTimeoutMs;
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=4.000\r\n"));
    // The sensor falls silent: the last weight is not shown as if it were current.
    bench.now = uint16_t(bench.now + 1);
    QCOMPARE(bench.ask("PV01?"), noSensor);
    QCOMPARE(bench.core.outputs(), uint8_t(0));
    // Noticed by service() too, and the clock may wrap.
    bench.reading(countsFor(4.0));
    for (int ms = 0; ms < 70000; ms += 100) {
        bench.now = uint16_t(bench.now + 100);
        bench.core.service(bench.now);
    }
    QCOMPARE(bench.ask("PV01?"), noSensor);
    bench.reading(countsFor(4.0));
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=4.000\r\n"));
}

void ControllerCoreTest::railsSwitchOutputsOff_data()
{
    QTest::addColumn<int>("rail");
    QTest::newRow("high") << int(ControllerCore::kRailHigh);
    QTest::newRow("low") << int(ControllerCore::kRailLow);
}

// A saturated converter (an overloaded or broken cell, a loose wire) is no weight:
// no output stays on for it, and a tare does not take it.
void ControllerCoreTest::railsSwitchOutputsOff()
{
    QFETCH(int, rail);
    ModelEeprom eeprom;
    Bench bench(eeprom);
    bench.send("SV03=1\rSV04=2\r");
    bench.reading(countsFor(2.5));
    QCOMPARE(bench.core.outputs(), uint8_t(0b0011));
    const int writes = eeprom.writes;

    bench.reading(rail); // one is a spike; two in a row are a saturated converter
    QCOMPARE(bench.core.outputs(), uint8_t(0b0011));
    bench.reading(rail);
    QCOMPARE(bench.core.outputs(), uint8_t(0));
    QCOMPARE(bench.send("PV01?\rTARE\rPV01?\r"),
             QByteArray("ERR: over range\r\nERR: over range\r\n"));
    QCOMPARE(eeprom.writes, writes);
    bench.reading(rail);
    QCOMPARE(bench.core.outputs(), uint8_t(0));
    // Silent afterwards: missing, as with no reading at all.
    bench.now = ControllerCore::kSensorTimeoutMs + 1;
    QCOMPARE(bench.ask("PV01?"), QByteArray("ERR: no load cell\r\n"));

    bench.reading(countsFor(1.5));
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=1.500\r\n"));
    QCOMPARE(bench.core.outputs(), uint8_t(0b0001));
    // After a rail the mean starts afresh, even for a reading close to the last one.
    bench.reading(countsFor(1.5));
    bench.reading(rail);
    bench.reading(rail);
    bench.reading(countsFor(1.5) + 1000);
    bench.reading(countsFor(1.5) + 1000);
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=1.502\r\n"));
    QCOMPARE(bench.core.outputs(), uint8_t(0b0001));
}

void ControllerCoreTest::settingsSurviveAReset()
{
    ModelEeprom eeprom;
    {
        Bench bench(eeprom);
        bench.hold(countsFor(1.0));
        bench.send("SV01=50\rSV02=1,25\rSV03=1\rSV04=2.5E-05\rSV05=3\rSV06=4\rSV07=0.02\rSV08=7\r"
                   "TARE\r");
    }
    Bench bench(eeprom);
    QCOMPARE(bench.send("SV01?\rSV02?\rSV03?\rSV04?\rSV05?\rSV06?\rSV07?\rSV08?\r"),
             QByteArray("SV01=50\r\nSV02=1.25\r\nSV03=1\r\nSV04=0.000025\r\nSV05=3\r\n"
                        "SV06=4\r\nSV07=0.02\r\nSV08=7\r\n"));
    bench.reading(countsFor(1.0));
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=0.00\r\n")); // the tare was kept
}

void ControllerCoreTest::damagedStoreGivesDefaults_data()
{
    QTest::addColumn<int>("fill");
    QTest::addColumn<int>("flipAt"); // -1: none
    QTest::newRow("blank") << 0xFF << -1;
    QTest::newRow("zeros") << 0x00 << -1;
    QTest::newRow("random") << -1 << -1;
    for (int at : {0, 1, 3, 10, 34, 35, 36})
        QTest::addRow("one copy, byte %d changed", at) << 0xFF << at;
}

void ControllerCoreTest::damagedStoreGivesDefaults()
{
    QFETCH(int, fill);
    QFETCH(int, flipAt);
    ModelEeprom eeprom;
    if (fill >= 0)
        eeprom.bytes.fill(uint8_t(fill));
    else {
        QRandomGenerator random(11);
        for (uint8_t &byte : eeprom.bytes)
            byte = uint8_t(random.bounded(256));
    }
    if (flipAt >= 0) {
        Bench bench(eeprom);
        bench.ask("SV01=77");
        QCOMPARE(eeprom.bytes[SettingsStore::kSlotSize], uint8_t(0xFF)); // one copy only
        eeprom.bytes[size_t(flipAt)] ^= 0x04;
    }
    Bench bench(eeprom);
    QCOMPARE(bench.send("SV01?\rSV02?\rSV03?\rSV06?\r"),
             QByteArray("SV01=10\r\nSV02=1\r\nSV03=0\r\nSV06=0\r\n"));
}

void ControllerCoreTest::savesOnlyChanges()
{
    ModelEeprom eeprom;
    Bench bench(eeprom);
    bench.hold(1000);
    bench.send("AT\rPV01?\rST01?\rSV01?\rSV01=10\rSV02=1.000\rSV03=0\rSV03=bad\rSV01=0\r"
               "SV07=0.0010\rSV07=0.003\rSV08=1\rSV08=0\r");
    QCOMPARE(eeprom.writes, 0);
    bench.ask("SV03=5");
    const int firstSave = eeprom.writes;
    QVERIFY(firstSave > 0 && firstSave <= SettingsStore::kRecordSize);
    bench.send("SV03=5,0\rSV03=5\r");
    QCOMPARE(eeprom.writes, firstSave);
    bench.ask("TARE");
    QVERIFY(eeprom.writes > firstSave);
    const int secondSave = eeprom.writes;
    bench.ask("TARE"); // the same reading again
    QCOMPARE(eeprom.writes, secondSave);
}

void ControllerCoreTest::saveWaitsForTheEeprom()
{
    ModelEeprom eeprom;
    Bench bench(eeprom);
    eeprom.busyFor = 1000000;
    // Commands are answered while the EEPROM is busy, and changes made during a
    // save are all kept once it is free.
    QCOMPARE(bench.send("SV01=11\rSV01=12\rSV02=3\rAT\r"),
             QByteArray("SV01=11\r\nSV01=12\r\nSV02=3\r\nOK\r\n"));
    QCOMPARE(eeprom.writes, 0);
    eeprom.busyFor = 0;
    bench.settle();
    Bench after(eeprom);
    QCOMPARE(after.send("SV01?\rSV02?\r"), QByteArray("SV01=12\r\nSV02=3\r\n"));
}

// A save cut off after each number of bytes written, with the last byte torn,
// into a blank slot and into slots holding older copies: a restart finds the
// old value, or the new one once the whole copy is written, and the next save
// works as usual.
void ControllerCoreTest::powerCutDuringASave()
{
    const QByteArray ask = "SV01?\rSV02?\r";
    for (int earlierSaves : {0, 1, 2, 16, 17, 40}) {
        ModelEeprom start;
        QByteArray before;
        {
            Bench bench(start);
            for (int i = 0; i < earlierSaves; ++i)
                bench.ask("SV01=" + QByteArray::number(100 + i));
            before = bench.send(ask);
        }
        // Only the bytes that change are written.
        int writesNeeded;
        {
            ModelEeprom eeprom = start;
            Bench bench(eeprom);
            bench.ask("SV02=0,5");
            writesNeeded = eeprom.writes - start.writes;
        }
        QVERIFY(writesNeeded > 0 && writesNeeded <= SettingsStore::kRecordSize);
        for (int cutAt = 1; cutAt <= writesNeeded + 1; ++cutAt) {
            const QString where =
                QStringLiteral("cut at write %1 after %2 saves").arg(cutAt).arg(earlierSaves);
            ModelEeprom eeprom = start;
            {
                Bench bench(eeprom);
                eeprom.writesLeft = cutAt;
                QCOMPARE(bench.ask("SV02=0,5"), QByteArray("SV02=0.5\r\n"));
                QVERIFY(!bench.core.saving());
            }
            eeprom.writesLeft = -1;
            Bench restarted(eeprom);
            const QByteArray expected =
                cutAt <= writesNeeded ? before
                                      : before.left(before.indexOf('\n') + 1) + "SV02=0.5\r\n";
            QVERIFY2(restarted.send(ask) == expected, qPrintable(where));

            restarted.ask("SV06=1");
            Bench again(eeprom);
            QVERIFY2(again.send(ask + "SV06?\r") == expected + "SV06=1\r\n", qPrintable(where));
        }
    }
}

void ControllerCoreTest::sequenceNumberWraps()
{
    ModelEeprom eeprom;
    Bench bench(eeprom);
    // Past 65,535 saves the newer copy is still the one read back.
    for (int i = 0; i < 65540; ++i)
        bench.ask(i % 2 ? "SV03=1" : "SV03=2");
    bench.ask("SV03=3");
    Bench after(eeprom);
    QCOMPARE(after.ask("SV03?"), QByteArray("SV03=3\r\n"));
}

// A scale tared a few hundred times a day: each save lands in the next of the
// store's slots and writes only the bytes that differ there, so no byte wears
// much faster than the rest.
void ControllerCoreTest::taresSpreadOverTheStore()
{
    ModelEeprom eeprom;
    std::array<int, 1024> changes{};
    Bench bench(eeprom);
    bench.ask("SV01=50");
    for (int tare = 1; tare <= 160; ++tare) {
        const auto old = eeprom.bytes;
        bench.hold(countsFor(0.1 * tare));
        bench.ask("TARE");
        for (size_t i = 0; i < old.size(); ++i)
            changes[i] += old[i] != eeprom.bytes[i];
    }
    QVERIFY2(*std::max_element(changes.begin(), changes.end()) <= 20,
             qPrintable(QString::number(*std::max_element(changes.begin(), changes.end()))));
    // Every tare was saved: the last one is read back, with the other settings.
    bench.reading(countsFor(16.0));
    Bench after(eeprom);
    after.reading(countsFor(16.0));
    QCOMPARE(after.send("PV01?\rSV01?\r"), QByteArray("PV01=0.000\r\nSV01=50\r\n"));
}

// Boards keep their calibration across a firmware update: two copies at 0 and 64
// in the record form earlier firmware wrote, the one at 64 the newer.
void ControllerCoreTest::loadsTheTwoCopyLayout()
{
    auto record = [](uint16_t sequence, uint16_t capacity, int32_t tare) {
        Settings settings = Settings::defaults();
        settings.capacityKg = capacity;
        settings.tare = tare;
        return settingsRecord(sequence, settings);
    };
    ModelEeprom eeprom;
    const QByteArray older = record(0xFFFF, 20, 1000);
    const QByteArray newer = record(0x0000, 40, int32_t(countsFor(1.0) / 4)); // wrapped
    std::copy(older.begin(), older.end(), eeprom.bytes.begin());
    std::copy(newer.begin(), newer.end(), eeprom.bytes.begin() + 64);
    {
        Bench bench(eeprom);
        bench.reading(int32_t(countsFor(1.0) / 4)); // on a 40 kg cell: the tare
        QCOMPARE(bench.send("SV01?\rPV01?\rSV07?\rSV08?\r"),
                 QByteArray("SV01=40\r\nPV01=0.000\r\nSV07=0.001\r\nSV08=1\r\n"));
        bench.ask("SV01=30"); // the next save follows the newer copy
    }
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(eeprom.bytes.data()) + 64, 37), newer);
    Bench after(eeprom);
    QCOMPARE(after.ask("SV01?"), QByteArray("SV01=30\r\n"));
}

// The weight in whole divisions with the division's decimals; SV07 takes only
// 1, 2 or 5 times a power of ten from 0.0001 to 10.
void ControllerCoreTest::divisions_data()
{
    QTest::addColumn<QByteArray>("division");
    QTest::addColumn<double>("kg");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("held"); // "SV07?" afterwards
    const QByteArray kept = "SV07=0.001";
    QTest::newRow("default") << QByteArray() << 2.3456 << QByteArray("PV01=2.346") << kept;
    QTest::newRow("0.005") << QByteArray("0.005") << 2.3456 << QByteArray("PV01=2.345")
                           << QByteArray("SV07=0.005");
    QTest::newRow("0.005, empty") << QByteArray("0.005") << 0.002 << QByteArray("PV01=0.000")
                                  << QByteArray("SV07=0.005");
    QTest::newRow("0.02") << QByteArray("0.02") << 2.3456 << QByteArray("PV01=2.34")
                          << QByteArray("SV07=0.02");
    QTest::newRow("0.02, negative")
        << QByteArray("0.02") << -2.3456 << QByteArray("PV01=-2.34") << QByteArray("SV07=0.02");
    QTest::newRow("1") << QByteArray("1") << 6.51 << QByteArray("PV01=7") << QByteArray("SV07=1");
    QTest::newRow("2") << QByteArray("2") << 6.9 << QByteArray("PV01=6") << QByteArray("SV07=2");
    QTest::newRow("10") << QByteArray("1E+01") << 6.0 << QByteArray("PV01=10")
                        << QByteArray("SV07=10");
    QTest::newRow("0.0001") << QByteArray("0,0001") << 2.34567 << QByteArray("PV01=2.3457")
                            << QByteArray("SV07=0.0001");
    QTest::newRow("0.0002") << QByteArray("0.0002") << 2.34567 << QByteArray("PV01=2.3456")
                            << QByteArray("SV07=0.0002");
    for (const char *refused : {"0.003", "20", "0.00005", "0", "-0.01", "x", "0.25"})
        QTest::addRow("%s refused", refused)
            << QByteArray(refused) << 2.3456 << QByteArray("PV01=2.346") << kept;
}

void ControllerCoreTest::divisions()
{
    QFETCH(QByteArray, division);
    QFETCH(double, kg);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, held);
    ModelEeprom eeprom;
    Bench bench(eeprom);
    if (!division.isEmpty())
        QCOMPARE(bench.ask("SV07=" + division), held + "\r\n");
    bench.hold(countsFor(kg), 500);
    QCOMPARE(bench.ask("PV01?"), reply + "\r\n");
    QCOMPARE(bench.ask("SV07?"), held + "\r\n");
    Bench restarted(eeprom);
    QCOMPARE(restarted.ask("SV07?"), held + "\r\n");
}

// A large factor takes the weight out of range: the reply says so and no
// output stays on for it; back in range, both come back together.
void ControllerCoreTest::oneRangeTestForReplyAndOutputs()
{
    ModelEeprom eeprom;
    Bench bench(eeprom);
    bench.send("SV01=1024\rSV03=1\r");
    bench.hold(4096, 500); // on a 1024 kg cell: as many kg as the factor says
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=1.000\r\n"));
    QCOMPARE(bench.core.outputs(), uint8_t(0b0001));
    for (const QByteArray factor : {"1000000", "1025", "1024.01"}) {
        bench.ask("SV02=" + factor); // all above 1024 kg and 9 divisions
        QCOMPARE(bench.ask("PV01?"), QByteArray("ERR: over range\r\n"));
        QCOMPARE(bench.core.outputs(), uint8_t(0));
        bench.ask("SV02=1024");
        QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=1024.000\r\n"));
        QCOMPARE(bench.core.outputs(), uint8_t(0b0001));
    }
}

// The receive side lost a byte somewhere in a line: what is left of the line
// may read as another command, so none of it is carried out.
void ControllerCoreTest::lostByteDropsItsLine()
{
    ModelEeprom eeprom;
    Bench bench(eeprom);
    bench.hold(countsFor(2.0), 500);
    struct Case {
        QByteArray before, after; // the bytes around the lost one
        QByteArray replies;
    };
    const Case cases[] = {
        {"SV03=", "50\rSV03?\r", "SV03=0\r\n"},   // was "SV03=150"
        {"SV03=1", "\rSV03?\r", "SV03=0\r\n"},    // lost before the CR
        {"AT\rSV0", "3=5\rAT\r", "OK\r\nOK\r\n"}, // only its own line goes
        {"PV01?", "PV01?\rAT\r", "OK\r\n"},       // a lost CR joined two lines
        {"", "SV03=50\rSV03?\r", "SV03=0\r\n"},   // lost before the first byte
        {"AT\r", "\nAT\r", "OK\r\n"},             // a lost CR of CR LF: the LF is no line
    };
    for (const Case &c : cases) {
        QByteArray replies = bench.send(c.before);
        bench.core.byteLost();
        replies += bench.send(c.after);
        QCOMPARE(replies, c.replies);
    }
}

// Stable once the filtered readings of the last second span at most SV08
// divisions, within 1.5 s of the load settling; motion while it changes.
void ControllerCoreTest::stability_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<double>("settlesAt"); // -1: never stable after 1.5 s
    QTest::newRow("steady") << QByteArray() << QByteArray("0 2") << 0.0;
    QTest::newRow("noise well inside the band") << QByteArray() << QByteArray("0 2 0.0001") << 0.0;
    QTest::newRow("noise beyond the band") << QByteArray() << QByteArray("0 2 0.01") << -1.0;
    QTest::newRow("the same noise in a wider band")
        << QByteArray("SV08=99\r") << QByteArray("0 2 0.01") << 0.0;
    QTest::newRow("a load put on") << QByteArray() << QByteArray("0 0\n3 0\n3.3 5") << 3.3;
    QTest::newRow("a slow ramp, with noise")
        << QByteArray() << QByteArray("0 0 0.0001\n2 0 0.0001\n6 4 0.0001") << 6.0;
    QTest::newRow("a ramp within the band per second")
        << QByteArray("SV08=5\r") << QByteArray("0 1\n20 1.08") << 0.0;
    QTest::newRow("swinging") << QByteArray()
                              << QByteArray(
                                     "0 2\n0.5 2.1\n1 2\n1.5 2.1\n2 2\n2.5 2.1\n3 2\n3.5 2.1")
                              << 3.5;
}

void ControllerCoreTest::stability()
{
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, profile);
    QFETCH(double, settlesAt);
    ModelEeprom eeprom;
    Bench bench(eeprom);
    bench.send(setup);
    QList<double> motionAfterSettling;
    bool stableAtAll = false;
    bench.play(profile.constData(), 10, [&](double t) {
        const QByteArray status = bench.ask("ST01?");
        QCOMPARE(status.at(5) == 'S', bench.core.stable());
        stableAtAll = stableAtAll || bench.core.stable();
        if (t >= 1.5 && !bench.core.stable() && settlesAt >= 0 && t >= settlesAt + 1.5)
            motionAfterSettling << t;
        // Just after moving by more than the band, in motion.
        if (settlesAt > 0 && std::abs(t - (settlesAt + 0.2)) < 0.01)
            QVERIFY(!bench.core.stable());
    });
    QVERIFY2(motionAfterSettling.isEmpty(),
             qPrintable(QStringLiteral("in motion at %1 s").arg(motionAfterSettling.value(0))));
    QCOMPARE(stableAtAll, settlesAt >= 0);
}

// "ST01=" and three letters: stable or in motion, centre of zero, over, under
// range or no load cell.
void ControllerCoreTest::status_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<double>("kg"); // held for 1.5 s; NaN: no reading at all
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("empty and stable") << QByteArray() << 0.0 << QByteArray("ST01=SZ-");
    QTest::newRow("a quarter division is still zero")
        << QByteArray("SV07=0.01\r") << 0.0025 << QByteArray("ST01=SZ-");
    QTest::newRow("more is not") << QByteArray("SV07=0.01\r") << 0.006 << QByteArray("ST01=S--");
    QTest::newRow("a load") << QByteArray() << 5.0 << QByteArray("ST01=S--");
    QTest::newRow("capacity and 9 divisions")
        << QByteArray("SV07=0.01\r") << 10.09 << QByteArray("ST01=S--");
    QTest::newRow("beyond") << QByteArray("SV07=0.01\r") << 10.1 << QByteArray("ST01=M-O");
    QTest::newRow("20 divisions below zero")
        << QByteArray("SV07=0.01\r") << -0.2 << QByteArray("ST01=S--");
    QTest::newRow("under range") << QByteArray("SV07=0.01\r") << -0.21 << QByteArray("ST01=S-U");
    QTest::newRow("converter at its rail") << QByteArray() << 100.0 << QByteArray("ST01=M-O");
    QTest::newRow("no load cell") << QByteArray() << qQNaN() << QByteArray("ST01=M-E");
}

void ControllerCoreTest::status()
{
    QFETCH(QByteArray, setup);
    QFETCH(double, kg);
    QFETCH(QByteArray, status);
    ModelEeprom eeprom;
    Bench bench(eeprom);
    bench.send(setup);
    if (!qIsNaN(kg))
        bench.hold(int32_t(std::clamp(kg * kCountsPerKg, -8388608.0, 8388607.0)));
    QCOMPARE(bench.ask("ST01?"), status + "\r\n");
    // The weight's reply agrees with the status's range letter.
    const QByteArray weight = bench.ask("PV01?");
    QCOMPARE(weight.startsWith("ERR: over range"), status.endsWith('O'));
    QCOMPARE(weight.startsWith("ERR: no load cell"), status.endsWith('E'));
}

// An empty scale drifting slowly is kept at zero; faster drift, a load, or
// more than 2 % of SV01 since the last TARE is shown.
void ControllerCoreTest::zeroTracking_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("shownKg"); // PV01 at the end
    // d = 0.01 kg on a 10 kg cell: 2 % is 0.2 kg.
    QTest::newRow("0.3 d/s followed") << QByteArray("0 0 0.0005\n60 0.18 0.0005") << 60.0 << 0.0;
    QTest::newRow("0.3 d/s down followed") << QByteArray("0 0\n60 -0.18") << 60.0 << 0.0;
    // Spanning more than the motion band in the last second: not stable.
    QTest::newRow("1 d/s not followed") << QByteArray("0 0\n30 0.3") << 30.0 << 0.3;
    QTest::newRow("stops at 2 % of SV01") << QByteArray("0 0\n100 0.3") << 100.0 << 0.1;
    QTest::newRow("never follows a load") << QByteArray("0 0\n2 0\n2.2 2\n60 2.18") << 60.0 << 2.18;
    QTest::newRow("nor a small one") << QByteArray("0 0\n2 0\n2.2 0.01\n60 0.01") << 60.0 << 0.01;
}

void ControllerCoreTest::zeroTracking()
{
    QFETCH(QByteArray, profile);
    QFETCH(double, seconds);
    QFETCH(double, shownKg);
    ModelEeprom eeprom;
    Bench bench(eeprom);
    bench.ask("SV07=0.01");
    const int writes = eeprom.writes;
    bench.play(profile.constData(), seconds);
    const QByteArray reply = bench.ask("PV01?");
    QVERIFY2(std::abs(reply.mid(5).trimmed().toDouble() - shownKg) <= 0.015, reply.constData());
    QCOMPARE(eeprom.writes, writes); // RAM only
    // A TARE starts the 2 % afresh, and tracking resumes.
    if (QTest::currentDataTag() == QByteArrayLiteral("stops at 2 % of SV01")) {
        bench.ask("TARE");
        bench.play("0 0.3\n20 0.36", 20);
        QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=0.00\r\n"));
    }
}

// The drift taken up is the cell's, in counts like the tare: a new calibration
// factor scales it with everything else, so the empty scale still reads zero.
void ControllerCoreTest::trackedZeroKeptThroughANewFactor()
{
    ModelEeprom eeprom;
    Bench bench(eeprom);
    bench.ask("SV07=0.01");
    bench.play("0 0\n60 0.18", 60);
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=0.00\r\n"));
    bench.ask("SV02=2");
    bench.hold(countsFor(0.18));
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=0.00\r\n"));
    bench.hold(countsFor(0.68)); // 0.5 kg at the old factor
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=1.00\r\n"));
}

// One sample of any size moves the weight by at most a division, raises no
// O and switches no output; a real change still shows within half a second.
void ControllerCoreTest::spikes_data()
{
    QTest::addColumn<QByteArray>("spike");
    QTest::newRow("a knock") << QByteArray("5");
    QTest::newRow("a big one") << QByteArray("15");
    QTest::newRow("negative") << QByteArray("-9");
    QTest::newRow("high rail") << QByteArray("100");
    QTest::newRow("low rail") << QByteArray("-100");
}

void ControllerCoreTest::spikes()
{
    QFETCH(QByteArray, spike);
    ModelEeprom eeprom;
    Bench bench(eeprom);
    bench.send("SV03=1\rSV04=2.5\r");
    const QByteArray profile = "0 2 0.0002\n3 spike " + spike + "\n5 spike " + spike;
    bench.play(profile.constData(), 5.4, [&](double t) {
        if (t < 1.5)
            return;
        const QByteArray weight = bench.ask("PV01?");
        QVERIFY2(std::abs(weight.mid(5).toDouble() - 2.0) <= 0.001,
                 qPrintable(QStringLiteral("%1 at %2 s").arg(weight.constData()).arg(t)));
        QCOMPARE(bench.ask("ST01?").at(7), '-');
        QCOMPARE(bench.core.outputs(), uint8_t(0b0001));
    });
    // A real change of load: within a division of it within half a second.
    bench.play("0 4", 0.5);
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=4.000\r\n"));
    QCOMPARE(bench.core.outputs(), uint8_t(0b0011));
}

// TARE takes a stable weight, waits up to 3 s for one, and else says why;
// the line is answered meanwhile and the old tare kept.
void ControllerCoreTest::tareWaitsForStable()
{
    ModelEeprom eeprom;
    Bench bench(eeprom);
    bench.hold(countsFor(1.0));
    bench.ask("TARE");
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=0.000\r\n")); // stable: taken at once

    // Still moving after 3 s: refused, with one reply for two TAREs.
    const QByteArray swinging = "0 1\n0.3 1.2\n0.6 1\n0.9 1.2\n1.2 1\n1.5 1.2\n1.8 1\n2.1 1.2\n"
                                "2.4 1\n2.7 1.2\n3 1\n3.3 1.2\n3.6 1\n3.9 1.2\n4.2 1";
    bench.play(swinging.constData(), 1);
    QVERIFY(!bench.core.stable());
    QCOMPARE(bench.send("TARE\r"), QByteArray());
    int answered = 0;
    QByteArray late = bench.play(swinging.constData(), 3.5, [&](double t) {
        if (t < 2.9) {
            answered += bench.ask("AT") == "OK\r\n";
            if (t > 1 && t < 1.15)
                bench.ask("TARE"); // joins the wait, not a new one
        }
    });
    QCOMPARE(late, QByteArray("ERR: in motion\r\n"));
    QVERIFY(answered >= 28);
    bench.hold(countsFor(1.0));
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=0.000\r\n")); // the old tare

    // Settling within the 3 s: taken then, without a reply.
    bench.play("0 1.5\n0.3 1.7", 0.3);
    QVERIFY(!bench.core.stable());
    bench.ask("TARE");
    late = bench.play("0 1.7\n0.3 1.5", 3.5);
    QCOMPARE(late, QByteArray());
    QCOMPARE(bench.ask("PV01?"), QByteArray("PV01=0.000\r\n"));

    // A fault instead: its own line.
    bench.hold(ControllerCore::kRailHigh, 300);
    bench.ask("TARE");
    QCOMPARE(bench.play("0 100", 3.2), QByteArray("ERR: over range\r\n"));
    ModelEeprom blank;
    Bench noSensor(blank);
    noSensor.ask("TARE");
    QByteArray noSensorLate;
    for (int ms = 0; ms <= 3000; ms += 100) {
        noSensor.core.service(uint16_t(ms));
        if (const char *reply = noSensor.core.takeLateReply())
            noSensorLate += reply;
    }
    QCOMPARE(noSensorLate, QByteArray("ERR: no load cell\r\n"));
}

void ControllerCoreTest::scaleInUseRestsMostOfTheTime_data()
{
    QTest::addColumn<quint32>("seed");
    for (const quint32 seed : {1u, 2u, 3u, 7u, 42u, 2026u})
        QTest::addRow("seed %u", seed) << seed;
}

// kivora-sim's load when given none, fed to the core as the simulator feeds
// it, for two minutes: in every half minute the scale is stable at least half
// the time, items go on and come off, and a tare sent while it rests is taken.
void ControllerCoreTest::scaleInUseRestsMostOfTheTime()
{
    QFETCH(quint32, seed);
    ModelEeprom eeprom;
    Bench bench(eeprom);
    ScaleInUse scale(seed);
    constexpr int Seconds = 120;
    constexpr int WindowS = 30;
    constexpr int ReadingsPerWindow = WindowS * 1000 / Bench::kReadingMs;
    int stable[Seconds / WindowS] = {};
    // Weights the scale came to rest at, each more than 50 g from the one before.
    double restingAt = 0;
    int putOn = 0, takenOff = 0;
    int tares = 0, taresAtALoad = 0;
    QByteArray late;
    for (int ms = Bench::kReadingMs; ms <= Seconds * 1000; ms += Bench::kReadingMs) {
        bench.now = uint16_t(bench.now + Bench::kReadingMs);
        bench.core.addReading(countsFor(scale.sample(ms / 1000.0)), bench.now);
        bench.core.service(bench.now);
        if (const char *reply = bench.core.takeLateReply())
            late += reply;
        const QByteArray status = bench.ask("ST01?");
        QVERIFY2(status.startsWith("ST01="), status.constData());
        if (status.at(5) != 'S')
            continue;
        ++stable[(ms - 1) / (WindowS * 1000)];
        const QByteArray reply = bench.ask("PV01?");
        QVERIFY2(reply.startsWith("PV01=") && reply.endsWith("\r\n"), reply.constData());
        const double kg = reply.mid(5).trimmed().toDouble();
        if (std::abs(kg - restingAt) > 0.05) {
            ++(kg > restingAt ? putOn : takenOff);
            restingAt = kg;
        }
        // A tare on each 20 s of the run, at its first rest off zero: taken
        // at once, as the scale rests.
        if (ms / 20000 > tares && std::abs(kg) > 0.05) {
            ++tares;
            taresAtALoad += kg > 0.05;
            QCOMPARE(bench.ask("TARE"), QByteArray());
            const QByteArray tared = bench.ask("PV01?");
            QVERIFY2(std::abs(tared.mid(5).trimmed().toDouble()) <= 0.001, tared.constData());
            restingAt = 0;
        }
    }
    for (int window = 0; window < Seconds / WindowS; ++window)
        QVERIFY2(stable[window] * 2 >= ReadingsPerWindow,
                 qPrintable(QStringLiteral("stable for %1 of %2 readings from %3 s")
                                .arg(stable[window])
                                .arg(ReadingsPerWindow)
                                .arg(window * WindowS)));
    QVERIFY2(putOn >= 3 && takenOff >= 3,
             qPrintable(QStringLiteral("%1 on, %2 off").arg(putOn).arg(takenOff)));
    QVERIFY2(tares >= 4 && taresAtALoad >= 2,
             qPrintable(QStringLiteral("%1 tares, %2 at a load").arg(tares).arg(taresAtALoad)));
    QCOMPARE(late, QByteArray()); // never "ERR: in motion"
}

// The same seed, the same scale: the load's plan does not depend on how
// often it is sampled, and its noise repeats with the samples.
void ControllerCoreTest::scaleInUseFollowsItsSeed()
{
    ScaleInUse once(5), often(5), again(5), other(6);
    bool otherDiffers = false;
    for (int ms = 0; ms <= 120000; ms += 100) {
        const double seconds = ms / 1000.0;
        for (int early = 75; early > 0 && ms > 0; early -= 25)
            often.sample((ms - early) / 1000.0);
        QCOMPARE(often.loadAt(seconds), once.loadAt(seconds));
        QCOMPARE(again.sample(seconds), once.sample(seconds));
        otherDiffers = otherDiffers || other.loadAt(seconds) != once.loadAt(seconds);
    }
    QVERIFY(otherDiffers);
}

QTEST_GUILESS_MAIN(ControllerCoreTest)
#include "tst_controllercore.moc"
