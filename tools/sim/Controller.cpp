#include "Controller.h"

#include <cmath>
#include <cstring>
#include <ctime>

namespace {

// The simulated cell: 10 kg rated load at 2 mV/V, so with the default settings
// the weight shown is the load on it.
constexpr double kCountsPerKg = 4194304.0 / 10.0;
// How often the cell has a new reading: an HX711 at 10 samples a second.
constexpr int kReadingIntervalMs = 100;

// What a controller from before the weighing status never says.
bool isStatusReply(const char *reply)
{
    for (const char *start : {"ST01=", "SV07=", "SV08="}) {
        if (std::strncmp(reply, start, 5) == 0)
            return true;
    }
    return false;
}

} // namespace

Controller::Controller(const SimOptions &options, QObject *parent)
    : QObject(parent), m_options(options),
      m_random(options.seed ? options.seed : QRandomGenerator::system()->generate())
{
    m_core.begin(m_eeprom);
    connect(&m_readingTimer, &QTimer::timeout, this, &Controller::feedReading);
    connect(&m_pty, &PseudoTerminal::received, this, &Controller::received);
    connect(&m_noiseLineTimer, &QTimer::timeout, this, &Controller::sendNoiseLine);
    connect(&m_noiseByteTimer, &QTimer::timeout, this, &Controller::sendNoiseBytes);
    connect(&m_floodTimer, &QTimer::timeout, this, &Controller::floodTick);
}

bool Controller::start(QString *error)
{
    if (!m_options.loadProfilePath.isEmpty()) {
        std::string why;
        m_profile.emplace();
        if (!m_profile->load(m_options.loadProfilePath.toStdString(), &why)) {
            *error = QStringLiteral("--load-profile: %1").arg(QString::fromStdString(why));
            return false;
        }
        m_profile->seed(m_random.generate());
    } else if (!m_options.fixedLoad) {
        m_scaleInUse.emplace(m_random.generate());
    }
    if (!m_options.logPath.isEmpty()) {
        m_log.setFileName(m_options.logPath);
        if (!m_log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            *error = QStringLiteral("cannot write the log %1: %2")
                         .arg(m_options.logPath, m_log.errorString());
            return false;
        }
    }
    if (!m_pty.open()) {
        *error = QStringLiteral("cannot open a pseudo-terminal: %1").arg(m_pty.errorString());
        return false;
    }
    if (!m_options.linkPath.isEmpty() && !m_pty.linkAt(m_options.linkPath)) {
        *error =
            QStringLiteral("cannot create the link %1 (does its folder exist and is it writable?)")
                .arg(m_options.linkPath);
        return false;
    }
    m_clock.start();
    feedReading();
    m_readingTimer.start(kReadingIntervalMs);
    if (m_options.noiseLinesMs > 0)
        m_noiseLineTimer.start(m_options.noiseLinesMs);
    if (m_options.noiseBytesMs > 0)
        m_noiseByteTimer.start(m_options.noiseBytesMs);
    if (m_options.flood) {
        m_floodClock.start();
        m_floodTimer.start(10);
    }
    if (m_options.unplugAfterS > 0)
        QTimer::singleShot(int(m_options.unplugAfterS * 1000), this, &Controller::unplug);
    return true;
}

void Controller::stop()
{
    m_pty.close();
    m_pty.removeLink();
}

void Controller::feedReading()
{
    m_lastReadingAt = m_clock.elapsed();
    const double seconds = double(m_lastReadingAt) / 1000;
    const double kg = m_profile      ? m_profile->sample(seconds)
                      : m_scaleInUse ? m_scaleInUse->sample(seconds)
                                     : *m_options.fixedLoad;
    const double counts = std::clamp(std::round(kg * kCountsPerKg), -8388608.0, 8388607.0);
    m_core.addReading(int32_t(counts), uint16_t(m_lastReadingAt));
    afterCore();
}

// What the core does on its own as time passes: a tare's wait ends, an output
// switches, settings are written.
void Controller::afterCore()
{
    m_core.service(uint16_t(m_clock.elapsed()));
    if (const char *late = m_core.takeLateReply())
        queueLine(late, m_options.delayMs);
    const uint8_t outputs = m_core.outputs();
    for (int n = 0; n < 4; ++n) {
        const bool on = (outputs >> n) & 1;
        if (on != bool((m_outputs >> n) & 1))
            log(QStringLiteral("# out %1 %2").arg(n + 1).arg(on ? "on" : "off"));
    }
    m_outputs = outputs;
}

void Controller::received(const QByteArray &bytes)
{
    // A busy event loop may have held the reading timer back; the cell has
    // kept converting all the while.
    if (m_clock.elapsed() - m_lastReadingAt >= kReadingIntervalMs)
        feedReading();
    for (char c : bytes) {
        // Silent, or still booting: bytes reach no firmware.
        const bool running = !m_options.silent && m_probesSeen >= m_options.answerAfter;
        // The command is logged before any reply to it goes out, so whoever
        // has the reply finds the command in the log.
        if (c == '\r')
            log(QString::fromLatin1(m_partial));
        if (running) {
            const char *reply = m_core.receive(uint8_t(c), uint16_t(m_clock.elapsed()));
            if (reply && !(m_options.noStatus && isStatusReply(reply)))
                queueLine(reply, m_options.delayMs);
        }
        if (c == '\r')
            lineEnded();
        else if (c != '\n' && m_partial.size() < 4096)
            m_partial += c;
    }
    afterCore();
}

void Controller::lineEnded()
{
    const QString command = QString::fromLatin1(m_partial);
    m_partial.clear();
    if (m_probesSeen < m_options.answerAfter)
        m_probesSeen += command == QLatin1String("AT");
}

// A reply ends in CR LF; --cr-only drops the LF.
void Controller::queueLine(QByteArray line, int delayMs)
{
    if (m_options.crOnly)
        line.chop(1);
    queueBytes(line, delayMs);
}

void Controller::queueBytes(const QByteArray &bytes, int delayMs)
{
    const int chunk = m_options.chunkSize > 0 ? m_options.chunkSize : int(bytes.size());
    // Replies go out in order, however they are delayed or split.
    qint64 at = std::max(m_clock.elapsed() + delayMs, m_nextSendAt);
    for (qsizetype i = 0; i < bytes.size(); i += chunk) {
        const QByteArray piece = bytes.mid(i, chunk);
        const qint64 wait = at - m_clock.elapsed();
        if (wait <= 0)
            m_pty.write(piece);
        else
            QTimer::singleShot(int(wait), Qt::PreciseTimer, this,
                               [this, piece] { m_pty.write(piece); });
        if (m_options.chunkSize > 0)
            at += m_options.chunkGapMs;
    }
    m_nextSendAt = at;
}

void Controller::sendNoiseLine()
{
    QByteArray junk;
    const int length = 1 + int(m_random.bounded(40));
    for (int i = 0; i < length; ++i)
        junk += char(' ' + m_random.bounded(95));
    queueLine(junk + "\r\n", 0);
}

void Controller::sendNoiseBytes()
{
    QByteArray junk(1 + int(m_random.bounded(64)), '\0');
    for (char &c : junk)
        c = char(m_random.bounded(256));
    queueBytes(junk, 0);
}

void Controller::floodTick()
{
    // Paced to what a 115200-baud line carries: 11,520 bytes a second.
    const qint64 due = m_floodClock.elapsed() * 11520 / 1000;
    if (m_pty.pendingBytes() > 0) {
        m_floodSent = due; // the reader is behind: what a real line could not carry is lost
        return;
    }
    const qint64 budget = due - m_floodSent;
    char weight[16];
    const QByteArray line =
        "PV01=" +
        QByteArray(weight,
                   controller::formatFixed(
                       int32_t(std::lround(std::clamp(double(m_core.weight()) * 1000, -2e9, 2e9))),
                       3, weight)) +
        (m_options.crOnly ? "\r" : "\r\n");
    QByteArray burst;
    while (burst.size() < budget)
        burst += line;
    if (!burst.isEmpty() && m_pty.write(burst))
        m_floodSent += burst.size();
}

// Like a pulled USB cable: the device goes, and the link is left pointing at
// where it was (until the simulator exits or the device comes back).
void Controller::unplug()
{
    m_pty.close();
    log(QStringLiteral("# unplugged"));
    if (m_options.replugAfterS > 0)
        QTimer::singleShot(int(m_options.replugAfterS * 1000), this, &Controller::replug);
}

void Controller::replug()
{
    if (!m_pty.open() || (!m_options.linkPath.isEmpty() && !m_pty.linkAt(m_options.linkPath))) {
        qWarning("kivora-sim: cannot plug back in: %s", qPrintable(m_pty.errorString()));
        return;
    }
    log(QStringLiteral("# plugged in at ") + m_pty.devicePath());
}

void Controller::log(const QString &command)
{
    if (!m_log.isOpen())
        return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    m_log.write(QStringLiteral("%1.%2 %3\n")
                    .arg(now.tv_sec)
                    .arg(now.tv_nsec / 1000, 6, 10, QLatin1Char('0'))
                    .arg(command)
                    .toLatin1());
    m_log.flush();
}
