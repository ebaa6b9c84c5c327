#pragma once

#include <QModbusPdu>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

// The Modbus face of the scale: which registers hold what, and what a write
// asks of the controller. Pure: a request and a snapshot of the scale in, a
// response and the commands to submit out; the servers do the rest.
namespace modbus {

// The order of the two registers of every 32-bit value.
enum class WordOrder {
    HighFirst, // "abcd": the high word at the lower address
    LowFirst,  // "cdab"
};

constexpr double NoNumber = std::numeric_limits<double>::quiet_NaN();

// What the registers show, taken from the session when a request comes.
struct ScaleState {
    bool connected = false; // a controller is being polled
    bool fault = false;     // the last weight reply held no number
    double weight = NoNumber;
    std::uint16_t weightCount = 0; // weight replies with a number, wrapping
    std::int64_t weightAgeMs = -1; // since the last number; -1 before any
    int pollPeriodMs = 1000;
    // The controller's weighing status, where it reports one.
    bool stable = false;
    bool stabilityKnown = false;
    bool centreOfZero = false;
    bool overRange = false;
    bool underRange = false;
    // SV01..SV06 as last read from the controller.
    std::array<double, 6> setValues{NoNumber, NoNumber, NoNumber, NoNumber, NoNumber, NoNumber};
};

// A command a write asks of the controller, submitted to the session.
struct Command {
    enum Kind { Tare, ReadSetValues, WriteSetValue };
    Kind kind = Tare;
    int setValue = 0; // WriteSetValue: 1..6
    double value = 0; // WriteSetValue: what is sent (SV01 already a whole number)

    friend bool operator==(const Command &, const Command &) = default;
};

struct Answer {
    QModbusResponse response;
    std::vector<Command> commands; // to submit, in order; none with an exception
};

class RegisterMap {
public:
    static constexpr int InputRegisterCount = 7;
    static constexpr int StatusBitCount = 8;
    static constexpr int SetValueBase = 100; // SV01's first register

    // Status bits, as register 2 and discrete inputs 0-7 show them.
    enum StatusBit {
        Connected,
        WeightFresh,
        Fault,
        Stable,
        StabilityKnown,
        CentreOfZero,
        OverRange,
        UnderRange,
    };

    RegisterMap(WordOrder wordOrder, bool readOnly) : m_wordOrder(wordOrder), m_readOnly(readOnly)
    {
    }

    Answer answer(const QModbusPdu &request, const ScaleState &state) const;

    static std::uint16_t statusBits(const ScaleState &state);
    std::array<std::uint16_t, InputRegisterCount> inputRegisters(const ScaleState &state) const;
    // The value SVnn (1..6) takes when a PLC writes it, or nothing when the
    // controller could not take it: SV01 a whole number 1..32767 (rounded
    // half to even, as typed ones are), SV02 above 0, the setpoints 0 or
    // above, each below 1E20.
    static std::optional<double> acceptedSetValue(int setValue, double value);

private:
    std::array<std::uint16_t, 2> words(float value) const;
    float floatFrom(std::uint16_t first, std::uint16_t second) const;
    Answer read(const QModbusPdu &request, const ScaleState &state) const;
    Answer write(const QModbusPdu &request, const ScaleState &state) const;

    WordOrder m_wordOrder;
    bool m_readOnly;
};

} // namespace modbus
