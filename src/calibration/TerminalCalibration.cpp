/*
 * Runs the calibration procedure over plain standard streams. A LineReader queues typed lines, and
 * each prompt from Calibration sets a waiting flag. answerFromInput() then hands over one queued
 * line per prompt, or cancels when the input has ended with nothing left. Procedure messages go to
 * the output stream and the final reason to the error stream. finish() ends the event loop with
 * the status that stop() later returns.
 */
#include "calibration/TerminalCalibration.h"

#include <QCoreApplication>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <unistd.h>
#else
#include <io.h>
#endif

namespace calibration {

TerminalCalibration::TerminalCalibration(int inputFd, std::FILE *out, std::FILE *err,
                                         QObject *parent)
    : QObject(parent), m_out(out), m_err(err), m_echo(!::isatty(inputFd)), m_input(inputFd)
{
    connect(&m_input, &platform::LineReader::lineRead, this, &TerminalCalibration::takeLine);
    connect(&m_input, &platform::LineReader::ended, this, [this] {
        m_inputEnded = true;
        answerFromInput();
    });
    connect(&m_calibration, &Calibration::prompted, this,
            [this](Calibration::Prompt, const QString &text) { prompt(text); });
    connect(&m_calibration, &Calibration::said, this,
            [this](const QString &line) { print(m_out, line + QLatin1Char('\n')); });
    connect(&m_calibration, &Calibration::finished, this, &TerminalCalibration::finish);
}

void TerminalCalibration::start()
{
    m_input.start();
    m_session.startSearch();
    m_calibration.start();
}

int TerminalCalibration::stop()
{
    m_calibration.abandon();
    m_session.shutdown();
    return m_exitStatus;
}

void TerminalCalibration::takeLine(const QString &line)
{
    m_lines.enqueue(line);
    answerFromInput();
}

void TerminalCalibration::prompt(const QString &text)
{
    print(m_out, text);
    m_waiting = true;
    // Answered once the prompt's signal has returned, so the procedure never
    // sees its next answer from inside its own question.
    QTimer::singleShot(0, this, &TerminalCalibration::answerFromInput);
}

void TerminalCalibration::answerFromInput()
{
    // Lines that arrive while no prompt is open stay queued until the next prompt, and each prompt
    // takes only one of them.
    if (!m_waiting)
        return;
    if (!m_lines.isEmpty()) {
        m_waiting = false;
        const QString line = m_lines.dequeue();
        if (m_echo)
            print(m_out, line + QLatin1Char('\n'));
        m_calibration.answer(line);
    } else if (m_inputEnded) {
        m_waiting = false;
        if (m_echo)
            print(m_out, QStringLiteral("\n"));
        m_calibration.cancel();
    }
}

void TerminalCalibration::print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Flushed after every write, so a prompt without a line end shows before the program waits for
    // its answer.
    std::fflush(stream);
}

void TerminalCalibration::finish(bool succeeded, const QString &reason)
{
    // The status is 0 only for success. stop() returns this same value after the loop ends, and it
    // stays 1 until finish() runs.
    m_exitStatus = succeeded ? 0 : 1;
    if (!reason.isEmpty())
        print(m_err, reason + QLatin1Char('\n'));
    QCoreApplication::exit(m_exitStatus);
}

} // namespace calibration
