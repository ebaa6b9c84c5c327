#include "modbus/RegisterMap.h"

#include <QTest>
#include <cmath>

using modbus::Command;
using modbus::RegisterMap;
using modbus::ScaleState;
using modbus::WordOrder;

Q_DECLARE_METATYPE(ScaleState)

// The register map as a PLC sees it: requests and responses as bytes, the
// commands a write queues as text.
class ModbusMapTest : public QObject {
    Q_OBJECT
private slots:
    void inputRegisters_data();
    void inputRegisters();
    void statusBits_data();
    void statusBits();
    void requests_data();
    void requests();
    void setValueLimits_data();
    void setValueLimits();
};

namespace {

ScaleState weighing()
{
    ScaleState state;
    state.connected = true;
    state.weight = 12.5;
    state.weightCount = 7;
    state.weightAgeMs = 500;
    state.setValues = {10, 1.5, 0, 3, 0, 0};
    return state;
}

QString describe(const std::vector<Command> &commands)
{
    QStringList parts;
    for (const Command &command : commands) {
        switch (command.kind) {
        case Command::Tare:
            parts << QStringLiteral("tare");
            break;
        case Command::ReadSetValues:
            parts << QStringLiteral("read");
            break;
        case Command::WriteSetValue:
            parts << QStringLiteral("sv%1=%2").arg(command.setValue).arg(command.value);
            break;
        }
    }
    return parts.join(QLatin1Char(' '));
}

// The PDU as it goes out: an exception sets the function code's top bit.
QByteArray onTheWire(const QModbusResponse &response)
{
    const quint8 code = quint8(response.functionCode()) | (response.isException() ? 0x80 : 0);
    return QByteArray(1, char(code)) + response.data();
}

QByteArray hexOf(const std::array<std::uint16_t, RegisterMap::InputRegisterCount> &registers)
{
    QByteArray bytes;
    for (std::uint16_t word : registers)
        bytes += QByteArray::number(word, 16).rightJustified(4, '0') + ' ';
    return bytes.trimmed();
}

} // namespace

void ModbusMapTest::inputRegisters_data()
{
    QTest::addColumn<double>("weight");
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<bool>("highFirst");
    // float32, status, counter, int32 thousandths, age in tenths of a second
    QTest::addColumn<QByteArray>("registers");

    QTest::newRow("abcd") << 12.5 << qint64(1234) << true
                          << QByteArray("4148 0000 0003 0007 0000 30d4 000c");
    QTest::newRow("cdab") << 12.5 << qint64(1234) << false
                          << QByteArray("0000 4148 0003 0007 30d4 0000 000c");
    QTest::newRow("negative") << -1.25 << qint64(0) << true
                              << QByteArray("bfa0 0000 0003 0007 ffff fb1e 0000");
    QTest::newRow("thousandths round")
        << 0.0005 << qint64(0) << true << QByteArray("3a03 126f 0003 0007 0000 0001 0000");
    // -2147483648 means "no number": a weight never reaches it.
    QTest::newRow("saturates high")
        << 3e6 << qint64(0) << true << QByteArray("4a37 1b00 0003 0007 7fff ffff 0000");
    QTest::newRow("saturates low")
        << -3e6 << qint64(0) << true << QByteArray("ca37 1b00 0003 0007 8000 0001 0000");
    QTest::newRow("no number") << modbus::NoNumber << qint64(0) << true
                               << QByteArray("7fc0 0000 0003 0007 8000 0000 0000");
    QTest::newRow("no number cdab") << modbus::NoNumber << qint64(0) << false
                                    << QByteArray("0000 7fc0 0003 0007 0000 8000 0000");
    QTest::newRow("never a number") << modbus::NoNumber << qint64(-1) << true
                                    << QByteArray("7fc0 0000 0001 0007 8000 0000 ffff");
    QTest::newRow("age saturates")
        << 1.0 << qint64(10'000'000) << true << QByteArray("3f80 0000 0001 0007 0000 03e8 ffff");
}

void ModbusMapTest::inputRegisters()
{
    QFETCH(double, weight);
    QFETCH(qint64, ageMs);
    QFETCH(bool, highFirst);
    QFETCH(QByteArray, registers);
    ScaleState state = weighing();
    state.weight = weight;
    state.weightAgeMs = ageMs;
    const RegisterMap map(highFirst ? WordOrder::HighFirst : WordOrder::LowFirst, false);
    QCOMPARE(hexOf(map.inputRegisters(state)), registers);
}

void ModbusMapTest::statusBits_data()
{
    QTest::addColumn<ScaleState>("state");
    QTest::addColumn<int>("bits");

    const ScaleState idle; // nothing yet
    QTest::newRow("nothing yet") << idle << 0;
    ScaleState s = idle;
    s.connected = true;
    QTest::newRow("connected") << s << 0x01;
    // Fresh: a number within two poll periods plus 1 s (here 2 x 500 ms + 1 s).
    s = idle;
    s.pollPeriodMs = 500;
    s.weightAgeMs = 2000;
    QTest::newRow("fresh at the limit") << s << 0x02;
    s.weightAgeMs = 2001;
    QTest::newRow("stale past it") << s << 0x00;
    s = idle;
    s.fault = true;
    QTest::newRow("fault") << s << 0x04;
    s = idle;
    s.stable = true;
    QTest::newRow("stable") << s << 0x08;
    s = idle;
    s.stabilityKnown = true;
    QTest::newRow("stability known") << s << 0x10;
    s = idle;
    s.centreOfZero = true;
    QTest::newRow("centre of zero") << s << 0x20;
    s = idle;
    s.overRange = true;
    QTest::newRow("over range") << s << 0x40;
    s = idle;
    s.underRange = true;
    QTest::newRow("under range") << s << 0x80;
}

void ModbusMapTest::statusBits()
{
    QFETCH(ScaleState, state);
    QFETCH(int, bits);
    QCOMPARE(RegisterMap::statusBits(state), bits);
    // The discrete inputs mirror the same bits, one by one and from an offset.
    const RegisterMap map(WordOrder::HighFirst, false);
    const auto all = map.answer(
        QModbusRequest(QModbusPdu::ReadDiscreteInputs, QByteArray::fromHex("00000008")), state);
    QCOMPARE(all.response.data().toHex(),
             "01" + QByteArray::number(bits, 16).rightJustified(2, '0'));
    const auto fromThree = map.answer(
        QModbusRequest(QModbusPdu::ReadDiscreteInputs, QByteArray::fromHex("00030005")), state);
    QCOMPARE(quint8(fromThree.response.data().at(1)), quint8(bits >> 3));
}

void ModbusMapTest::requests_data()
{
    QTest::addColumn<QByteArray>("request"); // function code and data, in hex
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("commands");

    const auto row = [](const char *name, const char *request, bool connected, bool readOnly,
                        const char *response, const char *commands = "") {
        QTest::newRow(name) << QByteArray(request) << connected << readOnly << QByteArray(response)
                            << QString::fromLatin1(commands);
    };
    // Reads.
    row("input 0-6", "0400000007", true, false, "040e 41480000 0003 0007 000030d4 0005");
    row("input 6", "0400060001", true, false, "04020005");
    row("input 7", "0400070001", true, false, "8402");
    row("input past the end", "0400000008", true, false, "8402");
    row("input count 0", "0400000000", true, false, "8403");
    row("input too many", "040000007e", true, false, "8402"); // also past the end: 2 wins
    row("input short frame", "04000000", true, false, "8403");
    row("command reads 0", "0300000001", true, false, "03020000");
    row("set values", "0300640004", true, false,
        "030841200000"
        "3fc00000");
    row("SV06", "03006e0002", true, false, "030400000000");
    row("holding 1", "0300010001", true, false, "8302");
    row("holding 0-1", "0300000002", true, false, "8302");
    row("holding 99-100", "0300630002", true, false, "8302");
    row("holding past SV06", "03006e0003", true, false, "8302");
    row("coil reads 0", "0100000001", true, false, "010100");
    row("coil 1", "0100010001", true, false, "8102");
    row("reads while not connected", "0300000001", false, false, "03020000");
    // Functions not served, some of which Qt's servers would answer.
    row("mask write", "16000000ff0000", true, false, "9601");
    row("read/write", "1700000001000000010200 00", true, false, "9701");
    row("fifo", "180000", true, false, "9801");
    row("device id", "2b0e0100", true, false, "ab01");
    row("diagnostics", "0800000000", true, false, "8801");
    row("server id", "11", true, false, "9101");
    // Coil 0: TARE.
    row("coil on", "050000ff00", true, false, "050000ff00", "tare");
    row("coil off", "0500000000", true, false, "0500000000");
    row("coil other value", "0500001234", true, false, "8503");
    row("coil 1 written", "050001ff00", true, false, "8502");
    row("coils on",
        "0f0000000101"
        "01",
        true, false, "0f00000001", "tare");
    row("coils wrong byte count", "0f000000010200 00", true, false, "8f03");
    row("coils 0-1", "0f000000020103", true, false, "8f02");
    // The command register.
    row("tare", "0600000001", true, false, "0600000001", "tare");
    row("read set values", "0600000002", true, false, "0600000002", "read");
    row("other command", "0600000003", true, false, "8603");
    row("command via 16", "1000000001020001", true, false, "1000000001", "tare");
    // Set values, whole pairs only.
    row("SV01", "1000640002044148 0000", true, false, "1000640002", "sv1=12");
    row("SV01 rounds half to even", "100064000204415800 00", true, false, "1000640002", "sv1=14");
    row("SV02 and SV03", "10006600040841200000 40400000", true, false, "1000660004",
        "sv2=10 sv3=3");
    row("second pair refused, nothing sent", "10006600040841200000 bfa00000", true, false, "9003");
    row("half a pair", "0600640001", true, false, "8603");
    row("pair split", "10006500020441200000", true, false, "9003");
    row("odd count", "100064000306412000004120", true, false, "9003");
    row("past SV06", "10006e0004080000000000000000", true, false, "9002");
    row("byte count off", "1000640002034120 00", true, false, "9003");
    row("registers 50", "0600320001", true, false, "8602");
    // Not connected: refused with 4, unless a lower code applies.
    row("coil while not connected", "050000ff00", false, false, "8504");
    row("SV while not connected", "1000640002044148 0000", false, false, "9004");
    row("bad value while not connected", "0600000007", false, false, "8603");
    row("bad address while not connected", "0600050001", false, false, "8602");
    // Read-only: every write is an illegal function, whatever else is wrong.
    row("read-only coil", "050000ff00", true, true, "8501");
    row("read-only bad address", "0600050001", true, true, "8601");
    row("read-only SV", "1000640002044148 0000", false, true, "9001");
    row("read-only reads", "0300000001", true, true, "03020000");
}

void ModbusMapTest::requests()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, connected);
    QFETCH(bool, readOnly);
    QFETCH(QByteArray, response);
    QFETCH(QString, commands);
    ScaleState state = weighing();
    state.connected = connected;
    const QByteArray pdu = QByteArray::fromHex(request.replace(' ', ""));
    const QModbusRequest modbusRequest{QModbusPdu::FunctionCode(quint8(pdu[0])), pdu.mid(1)};
    const RegisterMap map(WordOrder::HighFirst, readOnly);
    const auto answer = map.answer(modbusRequest, state);

    QCOMPARE(onTheWire(answer.response).toHex(), response.replace(' ', ""));
    QCOMPARE(describe(answer.commands), commands);
}

void ModbusMapTest::setValueLimits_data()
{
    QTest::addColumn<int>("setValue");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("accepted"); // NaN: refused

    const double refused = modbus::NoNumber;
    QTest::newRow("SV01 1") << 1 << 1.0 << 1.0;
    QTest::newRow("SV01 0.5 rounds to 0") << 1 << 0.5 << refused;
    QTest::newRow("SV01 1.5 rounds to 2") << 1 << 1.5 << 2.0;
    QTest::newRow("SV01 32767") << 1 << 32767.0 << 32767.0;
    QTest::newRow("SV01 32768") << 1 << 32768.0 << refused;
    QTest::newRow("SV02 0") << 2 << 0.0 << refused;
    QTest::newRow("SV02 tiny") << 2 << 1e-30 << 1e-30;
    QTest::newRow("SV03 0") << 3 << 0.0 << 0.0;
    QTest::newRow("SV03 -0") << 3 << -0.0 << 0.0;
    QTest::newRow("SV04 negative") << 4 << -0.001 << refused;
    QTest::newRow("SV05 below 1E20") << 5 << 9.9e19 << 9.9e19;
    QTest::newRow("SV06 1E20") << 6 << 1e20 << refused;
    QTest::newRow("NaN") << 3 << modbus::NoNumber << refused;
    QTest::newRow("infinity") << 2 << double(INFINITY) << refused;
}

void ModbusMapTest::setValueLimits()
{
    QFETCH(int, setValue);
    QFETCH(double, value);
    QFETCH(double, accepted);
    const auto result = RegisterMap::acceptedSetValue(setValue, value);
    QCOMPARE(result.has_value(), !std::isnan(accepted));
    if (result) {
        QCOMPARE(*result, accepted);
        QVERIFY(!std::signbit(*result));
    }
}

QTEST_GUILESS_MAIN(ModbusMapTest)
#include "tst_modbusmap.moc"
