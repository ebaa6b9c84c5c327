/*
 * Drives the emulated board in 500 µs slices paced against a steady clock, with one ppoll wait
 * serving the pseudo-terminal, standard input and the stop signals. Bytes from the pseudo-terminal
 * go to USART0 through the UartLine, and bytes the firmware writes come back through the
 * onTransmitted handler. Control lines on standard input are split and passed to command, which
 * changes the HX711 model or the board. Output changes, watchdog resets and HX711 restarts are
 * printed on standard output. The EEPROM file, when given, is saved every 200 ms of wall time and
 * once more on exit.
 */
#include "Runner.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace {

// Set only by the signal handler and read by the exec loop; sig_atomic_t keeps that write
// indivisible.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

// Emulated time runs in slices this long, then waits for the wall clock to catch up.
constexpr std::uint64_t SliceUs = 500;
// When the host cannot keep up for longer than this, the debt is dropped rather than
// made up in a burst: emulated time then runs slower than the wall clock for a while.
constexpr std::int64_t MaxLagUs = 200000;
// Wall-clock interval between EEPROM saves, measured with the steady clock.
constexpr std::int64_t EepromSaveEveryUs = 200000;

using Clock = std::chrono::steady_clock;

std::int64_t usSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

} // namespace

Runner::Runner(Board &board, Hx711 &hx711, UartLine &line, PtyLink &pty, const EmuOptions &options,
               EepromFile *eeprom)
    : m_board(board), m_hx711(hx711), m_line(line), m_pty(pty), m_options(options), m_eeprom(eeprom)
{
    // Each byte the firmware writes to UDR0 is passed to the pseudo-terminal as it is written.
    m_line.onTransmitted([this](std::uint8_t byte, avr_cycle_count_t) { m_pty.write(&byte, 1); });
    m_board.onReset([this] {
        // Only watchdog resets are reported; a reset from the reset command prints nothing here.
        if (!m_board.resetByWatchdog())
            return;
        // m_hungAt is set by the hang command; a gap of 1,500,000 µs of emulated time prints as
        // 1500 ms.
        if (m_hungAt) {
            // How long the outputs stayed frozen, in emulated time.
            const auto ms = std::lround(Board::cyclesToUs(m_board.now() - *m_hungAt) / 1000);
            m_hungAt.reset();
            event(("watchdog reset " + std::to_string(ms) + " ms after the hang").c_str());
        } else {
            event("watchdog reset");
        }
    });
    m_hx711.onRestart([this] { event("hx711 reset"); });
}

void Runner::event(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int Runner::exec()
{
    // The signals stay blocked except while waiting, so none slips in between.
    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    // waiting receives the previous mask with the two signals then removed, so ppoll unblocks only
    // them, atomically with its wait. A signal arriving during a slice stays pending until that
    // wait.
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a closed pseudo-terminal then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    int status = 0;
    Clock::time_point wallStart = Clock::now();
    const avr_cycle_count_t cycleStart = m_board.now();
    Clock::time_point lastSave = Clock::now();
    // Emulated minus wall time in µs since the start; positive means ahead. When behind by more
    // than MaxLagUs, wallStart moves so the lag reads as zero. At 1,000,000 µs emulated and
    // 1,300,000 µs wall, the lag of 300,000 exceeds 200,000, and the result becomes 0.
    auto aheadUs = [&] {
        const auto emulatedUs = std::int64_t(Board::cyclesToUs(m_board.now() - cycleStart));
        if (emulatedUs - usSince(wallStart) < -MaxLagUs)
            wallStart = Clock::now() - std::chrono::microseconds(emulatedUs);
        return emulatedUs - usSince(wallStart);
    };
    while (!stopRequested) {
        // A slice only while emulated time is not ahead, however often input wakes us.
        if (aheadUs() <= 0) {
            // runFor returns false when the CPU will not run further; its state tells a crash from
            // sleep with interrupts off.
            if (!m_board.runFor(Board::usToCycles(SliceUs))) {
                std::fprintf(stderr, "kivora-avr-emu: the firmware stopped the CPU (%s)\n",
                             m_board.avr()->state == cpu_Crashed ? "crashed"
                                                                 : "sleeping with interrupts off");
                status = 1;
                break;
            }
            reportOutputs();
        }
        // Sleeps until the wall clock catches up with emulated time, or returns at once when
        // behind; input or a stop signal ends the wait early.
        const std::int64_t waitUs = std::max<std::int64_t>(aheadUs(), 0);
        pollfd fds[2] = {{m_pty.fd(), short(POLLIN | (m_pty.hasPending() ? POLLOUT : 0)), 0},
                         {STDIN_FILENO, POLLIN, 0}};
        // Splits µs into seconds and nanoseconds: 1,250,000 µs gives 1 s and 250,000,000 ns.
        const timespec timeout{time_t(waitUs / 1000000), long(waitUs % 1000000 * 1000)};
        // With the control channel closed, only the pseudo-terminal is polled, so standard input
        // at end of file does not wake the loop again and again.
        const int ready = ppoll(fds, m_controlOpen ? 2 : 1, &timeout, &waiting);
        if (ready < 0 && errno != EINTR) {
            std::perror("kivora-avr-emu: ppoll");
            status = 1;
            break;
        }
        if (ready > 0) {
            if (fds[0].revents & POLLIN) {
                const auto bytes = m_pty.readAvailable();
                // The bytes join the UartLine queue and reach USART0 one frame time apart in
                // emulated time.
                m_line.send(bytes.data(), bytes.size());
            }
            if (fds[0].revents & POLLOUT)
                m_pty.flush();
            // POLLHUP counts too, so a closed standard input is read, sees end of file and closes
            // the control channel.
            if (m_controlOpen && (fds[1].revents & (POLLIN | POLLHUP)))
                readControl();
        }
        if (m_eeprom && usSince(lastSave) > EepromSaveEveryUs) {
            lastSave = Clock::now();
            saveEeprom();
        }
    }
    if (m_eeprom)
        saveEeprom();
    return status;
}

void Runner::readControl()
{
    char buffer[512];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // End of file or a real error closes the control channel for good; EINTR and EAGAIN just
    // return.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        m_controlOpen = false; // no controller on standard input: run on as started
        return;
    }
    if (n < 0)
        return;
    m_controlPartial.append(buffer, std::size_t(n));
    std::size_t end;
    // Each complete line is run as a command. A trailing CR is dropped, so CR LF lines work, and
    // blank lines are skipped.
    while ((end = m_controlPartial.find('\n')) != std::string::npos) {
        std::string line = m_controlPartial.substr(0, end);
        m_controlPartial.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string error;
        if (!line.empty() && !command(line, &error))
            std::fprintf(stderr, "kivora-avr-emu: %s\n", error.c_str());
    }
    // A partial line that grows past 4096 bytes without a newline is discarded.
    if (m_controlPartial.size() > 4096)
        m_controlPartial.clear();
}

bool Runner::command(const std::string &line, std::string *error)
{
    std::istringstream words(line);
    std::string name, argument, extra;
    // Reads at most three words. hasArgument means exactly two, so 'load 5' qualifies, while 'load
    // 5 x' or 'load' alone fall through to the unknown-command error.
    words >> name >> argument >> extra;
    const bool hasArgument = !argument.empty() && extra.empty();
    if (name == "load" && hasArgument) {
        const auto kg = parseReal(argument);
        if (!kg) {
            *error = "load needs a number of kg, not '" + argument + "'";
            return false;
        }
        // The kg value becomes counts through the options' cell capacity and offset.
        m_hx711.setCounts(countsForLoad(*kg, m_options.cellCapacityKg, m_options.offsetCounts));
    } else if (name == "raw" && hasArgument) {
        const auto counts = parseCounts(argument);
        // The accepted range is that of a signed 24-bit reading.
        if (!counts || *counts < -8388608 || *counts > 8388607) {
            *error = "raw needs a 24-bit reading (-8388608 to 8388607), not '" + argument + "'";
            return false;
        }
        m_hx711.setCounts(*counts);
    } else if (name == "nosensor" && argument.empty()) {
        m_hx711.setPresent(false);
    } else if (name == "sensor" && argument.empty()) {
        m_hx711.setPresent(true);
    } else if (name == "stuck" && argument.empty()) {
        m_hx711.setStuck();
    } else if (name == "reset" && argument.empty()) {
        m_board.reset();
        reportOutputs();
    } else if (name == "reset" && argument == "mid-reading" && extra.empty()) {
        // As the port's DTR may: halfway through the firmware clocking in a reading.
        const avr_cycle_count_t giveUp = m_board.now() + Board::usToCycles(2000000);
        // Midway means 12 clock pulses given with the clock low. The board runs 16 cycles at a
        // time until then, for at most 2 s of emulated time or until runFor stops.
        auto midReading = [this] { return m_hx711.pulses() == 12 && !m_hx711.clockHigh(); };
        while (!midReading() && m_board.now() < giveUp && m_board.runFor(16)) {
        }
        if (!midReading()) {
            *error = "reset mid-reading: no reading was clocked in within 2 s";
            return false;
        }
        m_board.reset();
        reportOutputs();
    } else if (name == "hang" && argument.empty()) {
        // Outside a read-out, so the HX711 is not left powered down by a clock held high.
        while ((m_hx711.pulses() != 0 || m_hx711.clockHigh()) && m_board.runFor(16)) {
        }
        m_board.hang();
        // Kept so the next watchdog reset can report how long the outputs stayed frozen.
        m_hungAt = m_board.now();
    } else if (name == "wear" && argument.empty()) {
        std::printf("wear most=%d total=%d\n", m_board.eepromMostWrites(),
                    m_board.eepromTotalWrites());
        std::fflush(stdout);
    } else if (name == "outputs" && argument.empty()) {
        const std::uint8_t outputs = m_board.outputs();
        std::printf("outputs");
        // Bits 0 to 3 are printed as outputs 1 to 4.
        for (int n = 0; n < 4; ++n)
            std::printf(" %d=%s", n + 1, (outputs >> n) & 1 ? "on" : "off");
        std::printf("\n");
        std::fflush(stdout);
    } else {
        *error =
            "unknown command '" + line +
            "' (load KG, raw N, nosensor, sensor, stuck, reset, reset mid-reading, hang, outputs, "
            "wear)";
        return false;
    }
    return true;
}

void Runner::reportOutputs()
{
    const std::uint8_t outputs = m_board.outputs();
    // Prints only the bits that changed since the last report: going from 0b0001 to 0b0100 prints
    // 'out 1 off' then 'out 3 on'. m_outputs starts at 0, so the first report lists each output
    // that is on.
    if (outputs == m_outputs)
        return;
    for (int n = 0; n < 4; ++n) {
        const bool on = (outputs >> n) & 1;
        if (on != bool((m_outputs >> n) & 1))
            std::printf("out %d %s\n", n + 1, on ? "on" : "off");
    }
    std::fflush(stdout);
    m_outputs = outputs;
}

void Runner::saveEeprom()
{
    std::string error;
    // A failed save is handed to warnOnce under the key eeprom-file; the run goes on.
    if (!m_eeprom->save(m_board.eeprom(), &error))
        warnOnce("eeprom-file", error);
}
