/*
 * Answers Modbus PDUs from a snapshot of the scale's state. Reads are served from fixed tables,
 * and writes are turned into commands rather than applied. answer() dispatches on the function
 * code. read() and write() check addresses before counts and values, so a request that names an
 * unmapped address gets IllegalDataAddress even when its count is also bad. Floats travel as two
 * 16-bit words, whose order words() and floatFrom() take from the configured WordOrder; the 32-bit
 * weight in thousandths follows the same order. A write returns its echo together with the
 * commands it implies, and none at all when any value is refused.
 */
#include "modbus/RegisterMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace modbus {

namespace {

enum class Table { Coils, DiscreteInputs, HoldingRegisters, InputRegisters };

constexpr int SetValueCount = 6;
// These are the protocol's per-request limits: 2000 bits or 125 registers read, 1968 bits or 123
// registers written.
constexpr int MaxReadBits = 2000;
constexpr int MaxReadRegisters = 125;
constexpr int MaxWriteBits = 1968;
constexpr int MaxWriteRegisters = 123;
constexpr std::uint16_t CommandRegister = 0;
constexpr std::uint16_t CoilOn = 0xFF00;
constexpr std::uint16_t CoilOff = 0x0000;
constexpr double ControllerLimit = 1e20;

bool exists(Table table, int address)
{
    switch (table) {
    case Table::Coils:
        // Coil 0 is the only coil.
        return address == 0;
    case Table::DiscreteInputs:
        return address >= 0 && address < RegisterMap::StatusBitCount;
    case Table::InputRegisters:
        return address >= 0 && address < RegisterMap::InputRegisterCount;
    case Table::HoldingRegisters:
        // Holding registers are the command register at 0 and six float set values of two
        // registers each, starting at SetValueBase.
        return address == CommandRegister ||
               (address >= RegisterMap::SetValueBase &&
                address < RegisterMap::SetValueBase + 2 * SetValueCount);
    }
    return false;
}

// Every address the request names is mapped; a count of 0 names the first.
bool allExist(Table table, int first, int count)
{
    // Example: first 5 with count 3 checks addresses 5, 6 and 7. With count 0 only 5 is checked,
    // and the count itself is refused later.
    for (int address = first; address < first + std::max(count, 1); ++address)
        if (!exists(table, address))
            return false;
    return true;
}

std::uint16_t wordAt(const QByteArray &data, int offset)
{
    // Modbus sends words big-endian. The uint8_t casts keep a byte such as 0x80 from
    // sign-extending into the high byte.
    return std::uint16_t((std::uint8_t(data[offset]) << 8) | std::uint8_t(data[offset + 1]));
}

void appendWord(QByteArray &data, std::uint16_t word)
{
    data.append(char(word >> 8));
    data.append(char(word & 0xFF));
}

Answer refuse(const QModbusPdu &request, QModbusPdu::ExceptionCode code)
{
    // An exception response carries no commands.
    return {QModbusExceptionResponse(request.functionCode(), code), {}};
}

} // namespace

Answer RegisterMap::answer(const QModbusPdu &request, const ScaleState &state) const
{
    switch (request.functionCode()) {
    case QModbusPdu::ReadCoils:
    case QModbusPdu::ReadDiscreteInputs:
    case QModbusPdu::ReadHoldingRegisters:
    case QModbusPdu::ReadInputRegisters:
        return read(request, state);
    case QModbusPdu::WriteSingleCoil:
    case QModbusPdu::WriteSingleRegister:
    case QModbusPdu::WriteMultipleCoils:
    case QModbusPdu::WriteMultipleRegisters:
        // A read-only map refuses every write function before looking at its data.
        if (m_readOnly)
            return refuse(request, QModbusPdu::IllegalFunction);
        return write(request, state);
    default:
        return refuse(request, QModbusPdu::IllegalFunction);
    }
}

std::uint16_t RegisterMap::statusBits(const ScaleState &state)
{
    // Example: with a 500 ms poll period, a weight up to 2000 ms old is fresh. A negative age
    // means there is no weight yet, and it is never fresh.
    const bool fresh = state.weightAgeMs >= 0 && state.weightAgeMs <= 2 * state.pollPeriodMs + 1000;
    const bool bits[StatusBitCount] = {
        state.connected,    fresh,           state.fault,     state.stable, state.stabilityKnown,
        state.centreOfZero, state.overRange, state.underRange};
    std::uint16_t word = 0;
    // Bit n of the word is entry n of the list above: connected is bit 0 and underRange is bit 7.
    for (int bit = 0; bit < StatusBitCount; ++bit)
        if (bits[bit])
            word |= std::uint16_t(1u << bit);
    return word;
}

std::array<std::uint16_t, RegisterMap::InputRegisterCount>
RegisterMap::inputRegisters(const ScaleState &state) const
{
    // -2147483648 is kept for "no number", so a weight saturates one short of it.
    constexpr std::int32_t Largest = std::numeric_limits<std::int32_t>::max();
    std::int32_t thousandths = std::numeric_limits<std::int32_t>::min();
    if (!std::isnan(state.weight)) {
        // Example: 12.3456 gives 12346. A value of 3e9 clamps to 2147483647, and so does infinity,
        // keeping the minimum free for NaN.
        const double scaled = std::round(state.weight * 1000.0);
        thousandths = std::int32_t(std::clamp(scaled, -double(Largest), double(Largest)));
    }
    // The two's-complement bits are split into two words: -1.5 gives -1500, which is 0xFFFF and
    // 0xFA24.
    const std::uint32_t bits = std::uint32_t(thousandths);
    const std::uint16_t high = std::uint16_t(bits >> 16);
    const std::uint16_t low = std::uint16_t(bits & 0xFFFF);
    // The age is in tenths of a second and saturates at 65535, which also stands for an unknown
    // age. Example: 1234 ms gives 12.
    const std::int64_t ageTenths =
        state.weightAgeMs < 0 ? 65535 : std::min<std::int64_t>(state.weightAgeMs / 100, 65535);
    const auto weight = words(float(state.weight));
    const bool highFirst = m_wordOrder == WordOrder::HighFirst;
    // Register order: the float weight in two words, the status bits, weightCount, the thousandths
    // in two words, then the age.
    return {weight[0],
            weight[1],
            statusBits(state),
            state.weightCount,
            highFirst ? high : low,
            highFirst ? low : high,
            std::uint16_t(ageTenths)};
}

std::optional<double> RegisterMap::acceptedSetValue(int setValue, double value)
{
    if (!std::isfinite(value) || std::fabs(value) >= ControllerLimit)
        return std::nullopt;
    if (setValue == 1) {
        const double whole = std::nearbyint(value); // the default rounding: halves to even
        // Set value 1 must round to a whole number from 1 to 32767: 0.4 rounds to 0 and is
        // refused, and 2.5 rounds to 2.
        if (whole < 1 || whole > 32767)
            return std::nullopt;
        return whole;
    }
    // Set value 2 must be strictly positive. The others may be 0 but not negative, and -0.0 passes
    // because -0.0 < 0 is false.
    if (setValue == 2 ? !(value > 0) : value < 0)
        return std::nullopt;
    return value + 0.0; // -0 is sent as 0
}

std::array<std::uint16_t, 2> RegisterMap::words(float value) const
{
    std::uint32_t bits;
    // memcpy copies the float's IEEE bit pattern into an integer without aliasing the float.
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint16_t high = std::uint16_t(bits >> 16);
    const std::uint16_t low = std::uint16_t(bits & 0xFFFF);
    if (m_wordOrder == WordOrder::HighFirst)
        return {high, low};
    return {low, high};
}

float RegisterMap::floatFrom(std::uint16_t first, std::uint16_t second) const
{
    const bool highFirst = m_wordOrder == WordOrder::HighFirst;
    // This is the inverse of words(): with LowFirst, the first register holds the low half.
    const std::uint32_t bits =
        highFirst ? (std::uint32_t(first) << 16) | second : (std::uint32_t(second) << 16) | first;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

Answer RegisterMap::read(const QModbusPdu &request, const ScaleState &state) const
{
    const QByteArray data = request.data();
    // A read request is exactly a start address and a count, two bytes each.
    if (data.size() != 4)
        return refuse(request, QModbusPdu::IllegalDataValue);
    const int first = wordAt(data, 0);
    const int count = wordAt(data, 2);
    const auto code = request.functionCode();
    const bool bits = code == QModbusPdu::ReadCoils || code == QModbusPdu::ReadDiscreteInputs;
    const Table table = code == QModbusPdu::ReadCoils              ? Table::Coils
                        : code == QModbusPdu::ReadDiscreteInputs   ? Table::DiscreteInputs
                        : code == QModbusPdu::ReadHoldingRegisters ? Table::HoldingRegisters
                                                                   : Table::InputRegisters;
    if (!allExist(table, first, count))
        return refuse(request, QModbusPdu::IllegalDataAddress);
    if (count < 1 || count > (bits ? MaxReadBits : MaxReadRegisters))
        return refuse(request, QModbusPdu::IllegalDataValue);

    QByteArray values;
    if (bits) {
        // Coil 0 (TARE) reads 0; the discrete inputs are the status bits.
        const std::uint16_t status = table == Table::Coils ? 0 : statusBits(state);
        // A byte count comes first, then the bits packed LSB first: a count of 10 needs 2 bytes.
        values.append(char((count + 7) / 8));
        values.append(QByteArray((count + 7) / 8, '\0'));
        for (int i = 0; i < count; ++i)
            if (status & (1u << (first + i)))
                values[1 + i / 8] = char(values[1 + i / 8] | (1 << (i % 8)));
    } else {
        values.append(char(2 * count));
        // All the set-value words are built first, so a read may start at either word of a pair.
        std::array<std::uint16_t, 2 * SetValueCount> setValueWords{};
        for (int n = 0; n < SetValueCount; ++n) {
            const auto pair = words(float(state.setValues[size_t(n)]));
            setValueWords[size_t(2 * n)] = pair[0];
            setValueWords[size_t(2 * n + 1)] = pair[1];
        }
        const auto input = inputRegisters(state);
        for (int address = first; address < first + count; ++address) {
            // allExist has confirmed every address, so the indexes stay inside input and
            // setValueWords.
            if (table == Table::InputRegisters)
                appendWord(values, input[size_t(address)]);
            else if (address == CommandRegister)
                appendWord(values, 0);
            else
                appendWord(values, setValueWords[size_t(address - SetValueBase)]);
        }
    }
    return {QModbusResponse(code, values), {}};
}

Answer RegisterMap::write(const QModbusPdu &request, const ScaleState &state) const
{
    const QByteArray data = request.data();
    const auto code = request.functionCode();
    const bool single =
        code == QModbusPdu::WriteSingleCoil || code == QModbusPdu::WriteSingleRegister;
    // A single write is exactly an address and a value. A multiple write needs at least an
    // address, a count and a byte count.
    if (data.size() < (single ? 4 : 5) || (single && data.size() != 4))
        return refuse(request, QModbusPdu::IllegalDataValue);
    const int first = wordAt(data, 0);
    const bool coils =
        code == QModbusPdu::WriteSingleCoil || code == QModbusPdu::WriteMultipleCoils;
    const int count = single ? 1 : wordAt(data, 2);
    if (!allExist(coils ? Table::Coils : Table::HoldingRegisters, first, count))
        return refuse(request, QModbusPdu::IllegalDataAddress);

    // The values written, one per coil or register.
    std::vector<std::uint16_t> values;
    if (single) {
        values.push_back(wordAt(data, 2));
    } else {
        const int byteCount = std::uint8_t(data[4]);
        const int expected = coils ? (count + 7) / 8 : 2 * count;
        // Example: writing 3 registers needs a byte count of 6 and 11 data bytes in all, and
        // writing 10 coils needs a byte count of 2.
        if (count < 1 || count > (coils ? MaxWriteBits : MaxWriteRegisters) ||
            byteCount != expected || data.size() != 5 + byteCount)
            return refuse(request, QModbusPdu::IllegalDataValue);
        for (int i = 0; i < count; ++i)
            values.push_back(
                coils ? std::uint16_t((data[5 + i / 8] >> (i % 8)) & 1 ? CoilOn : CoilOff)
                      : wordAt(data, 5 + 2 * i));
    }

    std::vector<Command> commands;
    if (coils) {
        // allExist admits only coil 0, so values holds one entry. Writing OFF is accepted and
        // sends nothing.
        if (values[0] != CoilOn && values[0] != CoilOff)
            return refuse(request, QModbusPdu::IllegalDataValue);
        if (values[0] == CoilOn)
            commands.push_back({Command::Tare});
    } else if (first == CommandRegister) {
        if (values[0] == 1)
            commands.push_back({Command::Tare});
        else if (values[0] == 2)
            commands.push_back({Command::ReadSetValues});
        else
            return refuse(request, QModbusPdu::IllegalDataValue);
    } else {
        // Set values go whole: a write that splits a pair changes nothing.
        const int offset = first - SetValueBase;
        // Example: a write at SetValueBase+2 with count 4 sets set values 2 and 3, while a write
        // starting at SetValueBase+1 is refused.
        if (offset % 2 != 0 || count % 2 != 0)
            return refuse(request, QModbusPdu::IllegalDataValue);
        for (int i = 0; i < count; i += 2) {
            const int setValue = (offset + i) / 2 + 1;
            const auto accepted =
                acceptedSetValue(setValue, floatFrom(values[size_t(i)], values[size_t(i + 1)]));
            // One refused value refuses the whole request, so no command from it goes out.
            if (!accepted)
                return refuse(request, QModbusPdu::IllegalDataValue);
            commands.push_back({Command::WriteSetValue, setValue, *accepted});
        }
    }
    // This is checked after validation, so a malformed request is refused for its own fault even
    // while disconnected.
    if (!state.connected)
        return refuse(request, QModbusPdu::ServerDeviceFailure);

    // The reply echoes the first four data bytes: address and value for a single write, address
    // and count for a multiple write.
    QByteArray echo = data.left(4);
    return {QModbusResponse(code, echo), commands};
}

} // namespace modbus
