/*
 * Measures, in emulated cycles, how long the firmware takes to start replying to a command line.
 * measure sends the command and a CR through UartLine, then runs the Board in 50 µs steps. The
 * receive callback stamps the cycle at which the CR reaches USART0, and the transmit callback
 * collects the bytes written after it, stamping the first one. run repeats each command for
 * several trials. Even trials are timed against the HX711's conversions and odd ones follow random
 * pauses. It prints min, median and max and returns 1 unless every reply started within LimitUs.
 */
#include "LatencyProbe.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double LimitUs = 2000;

} // namespace

LatencyProbe::LatencyProbe(Board &board, Hx711 &hx711, UartLine &line)
    : m_board(board), m_hx711(hx711), m_line(line)
{
    // Only the first CR while a trial is under way is stamped; later bytes cannot move m_crAt.
    m_line.onReceived([this](std::uint8_t byte, avr_cycle_count_t at) {
        if (m_expecting && byte == '\r' && m_crAt == 0)
            m_crAt = at;
    });
    m_line.onTransmitted([this](std::uint8_t byte, avr_cycle_count_t at) {
        // Bytes transmitted before the CR arrives are left out of the reply.
        if (m_crAt == 0)
            return;
        if (m_reply.empty())
            m_replyAt = at;
        m_reply += char(byte);
    });
}

LatencyProbe::Trial LatencyProbe::measure(const std::string &command)
{
    m_expecting = true;
    m_crAt = m_replyAt = 0;
    m_reply.clear();
    const std::string line = command + "\r";
    m_line.send(reinterpret_cast<const std::uint8_t *>(line.data()), line.size());
    const avr_cycle_count_t step = Board::usToCycles(50);
    // A trial gives up after 200 ms of emulated time, or earlier once the reply holds a newline.
    const avr_cycle_count_t giveUp = m_board.now() + Board::usToCycles(200000);
    while (m_board.now() < giveUp && m_reply.find('\n') == std::string::npos)
        if (!m_board.runFor(step))
            break;
    m_expecting = false;
    Trial trial;
    // An answer needs both a stamped CR and at least one reply byte.
    trial.answered = m_crAt != 0 && !m_reply.empty();
    trial.us = trial.answered ? Board::cyclesToUs(m_replyAt - m_crAt) : 0;
    trial.reply = m_reply;
    while (!trial.reply.empty() && (trial.reply.back() == '\n' || trial.reply.back() == '\r'))
        trial.reply.pop_back();
    return trial;
}

bool LatencyProbe::sendTimedFor(avr_cycle_count_t crAt, std::size_t commandLength)
{
    // The command and its CR take (length + 1) frames, so starting that many frames early makes
    // the CR land at crAt. For "AT" that is 3 frames. If that moment has already passed, the
    // command is sent at once.
    const avr_cycle_count_t sendAt = crAt - (commandLength + 1) * m_line.frameCycles();
    return sendAt <= m_board.now() || m_board.runFor(sendAt - m_board.now());
}

int LatencyProbe::run(int samplesPerSecond, int trials)
{
    // A fixed seed makes the pause lengths the same from one run to the next.
    std::uint32_t seed = 12345;
    auto pause = [&](std::uint64_t minUs, std::uint64_t spreadUs) {
        seed = seed * 1103515245u + 12345u;
        return m_board.runFor(Board::usToCycles(minUs + (seed >> 8) % spreadUs));
    };
    // Past the HX711's settling time and the firmware's start.
    if (!m_board.runFor(Board::usToCycles(1000000))) {
        std::fprintf(stderr, "kivora-avr-emu: the firmware stopped the CPU\n");
        return 1;
    }
    std::printf("Reply latency in emulated time, from USART0 receiving the CR to the first "
                "reply byte written to UDR0;\n");
    if (m_hx711.present())
        std::printf("HX711 at %d samples/s, %d commands each, half of them arriving as a reading "
                    "becomes ready.\n",
                    samplesPerSecond, trials);
    else
        std::printf("no HX711 (DOUT floats, held high by the pull-up), %d commands each.\n",
                    trials);
    // The conversion period in µs: 100000 at 10 samples/s, 12500 at 80.
    const std::uint64_t conversionUs = 1000000 / std::uint64_t(samplesPerSecond);
    bool allWithin = true;
    for (const std::string command : {"AT", "PV01?", "ST01?", "SV02=2.5"}) {
        std::vector<double> us;
        std::string reply;
        int unanswered = 0;
        for (int i = 0; i < trials; ++i) {
            if (command.rfind("SV02=", 0) == 0) {
                // Another value first, so each measured command really changes it.
                measure("SV02=1");
                pause(300000, 1000); // past the EEPROM writes it started
            }
            // Even trials are aimed around a reading becoming ready; odd trials land at a random
            // point, from 5 ms to 5 ms plus one period later.
            if (i % 2 == 0) {
                // From 20 us before a reading is ready to 70 us after, in 10 us steps.
                const avr_cycle_count_t ready =
                    m_hx711.nextConversion() + Board::usToCycles(conversionUs);
                // i/2 % 10 steps through 0 to 90 µs. For example, i = 18 gives 90 µs, so the CR
                // arrives 70 µs after the reading is ready.
                const avr_cycle_count_t offset = Board::usToCycles(std::uint64_t(i / 2 % 10) * 10);
                if (!sendTimedFor(ready - Board::usToCycles(20) + offset, command.size()))
                    break;
            } else {
                pause(5000, conversionUs);
            }
            const Trial t = measure(command);
            // An unanswered trial adds no time but still fails the overall result.
            if (!t.answered) {
                ++unanswered;
                continue;
            }
            us.push_back(t.us);
            reply = t.reply;
            pause(20000, 1000);
        }
        // Sorting puts min and max at the ends and the median at index size/2.
        std::sort(us.begin(), us.end());
        if (us.empty()) {
            std::printf("  %-9s no reply\n", command.c_str());
            allWithin = false;
            continue;
        }
        std::printf("  %-9s min %6.0f us   median %6.0f us   max %6.0f us   reply \"%s\"%s\n",
                    command.c_str(), us.front(), us[us.size() / 2], us.back(), reply.c_str(),
                    unanswered ? "   (some unanswered)" : "");
        allWithin = allWithin && unanswered == 0 && us.back() <= LimitUs;
    }
    std::printf(allWithin ? "Every reply began within 2 ms.\n"
                          : "NOT every reply began within 2 ms.\n");
    std::fflush(stdout);
    return allWithin ? 0 : 1;
}
