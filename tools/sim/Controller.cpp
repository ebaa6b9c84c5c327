#include "Controller.h"

#include <cmath>
#include <ctime>

Controller::Controller(const SimOptions &options, QObject *parent)
    : QObject(parent), m_options(options),
      m_random(options.seed ? options.seed : QRandomGenerator::system()->generate())
{
    if (m_options.fixedLoad)
        m_load = *m_options.fixedLoad;
    connect(&m_pty, &PseudoTerminal::received, this, &Controller::received);
    connect(&m_loadTimer, &QTimer::timeout, this, &Controller::stepLoad);
    connect(&m_noiseLineTimer, &QTimer::timeout, this, &Controller::sendNoiseLine);
    connect(&m_noiseByteTimer, &QTimer::timeout, this, &Controller::sendNoiseBytes);
    connect(&m_floodTimer, &QTimer::timeout, this, &Controller::floodTick);
}

bool Controller::start(QString *error)
{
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
    if (!m_options.fixedLoad)
        m_loadTimer.start(100);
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

double Controller::weight() const
{
    const double calibration = m_setValues[2].toDouble();
    const double raw = m_load * (calibration > 0 ? calibration : 1.0) - m_tare;
    // A 10 g step, as a bench scale shows; never "-0.00".
    return std::round(raw * 100.0) / 100.0 + 0.0;
}

QByteArray Controller::replyTo(const QString &command)
{
    if (command == QLatin1String("AT"))
        return "OK";
    if (command == QLatin1String("PV01?"))
        return "PV01=" + QByteArray::number(weight(), 'f', 2);
    if (command == QLatin1String("TARE")) {
        m_tare = m_load * (m_setValues[2].toDouble() > 0 ? m_setValues[2].toDouble() : 1.0);
        return {};
    }
    if (command.size() >= 5 && command.startsWith(QLatin1String("SV0"))) {
        const int n = command.at(3).digitValue();
        if (n < 1 || n > 6)
            return {};
        if (command.size() == 5 && command.at(4) == QLatin1Char('?'))
            return command.left(4).toLatin1() + '=' + m_setValues[n];
        if (command.at(4) == QLatin1Char('=')) {
            m_setValues[n] = command.mid(5).toLatin1();
            return command.toLatin1();
        }
    }
    return {};
}

void Controller::received(const QByteArray &bytes)
{
    for (char c : bytes) {
        if (c == '\n')
            continue;
        if (c != '\r') {
            if (m_partial.size() < 4096)
                m_partial += c;
            continue;
        }
        const QString command = QString::fromLatin1(m_partial);
        m_partial.clear();
        log(command);
        if (m_options.silent)
            continue;
        if (m_probesSeen < m_options.answerAfter) {
            m_probesSeen += command == QLatin1String("AT");
            continue; // still booting
        }
        const QByteArray reply = replyTo(command);
        if (!reply.isEmpty())
            queueLine(reply, m_options.delayMs);
    }
}

void Controller::queueLine(const QByteArray &line, int delayMs)
{
    queueBytes(line + (m_options.crOnly ? "\r" : "\r\n"), delayMs);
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

void Controller::stepLoad()
{
    // A slow wander with sensor noise, and now and then something put on or taken off.
    m_load += (m_random.generateDouble() - 0.5) * 0.02;
    if (m_random.bounded(200) == 0)
        m_load += (m_random.generateDouble() - 0.5) * 10.0;
    m_load = std::clamp(m_load, 0.0, 50.0);
}

void Controller::sendNoiseLine()
{
    QByteArray junk;
    const int length = 1 + int(m_random.bounded(40));
    for (int i = 0; i < length; ++i)
        junk += char(' ' + m_random.bounded(95));
    queueLine(junk, 0);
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
    QByteArray burst;
    while (burst.size() < budget) {
        burst +=
            "PV01=" + QByteArray::number(weight(), 'f', 2) + (m_options.crOnly ? "\r" : "\r\n");
    }
    if (!burst.isEmpty() && m_pty.write(burst))
        m_floodSent += burst.size();
}

void Controller::unplug()
{
    stop();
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
