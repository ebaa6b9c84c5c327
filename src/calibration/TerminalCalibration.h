#pragma once

#include "calibration/Calibration.h"
#include "platform/LineReader.h"
#include "session/ScaleSession.h"

#include <QObject>
#include <QQueue>
#include <cstdio>

namespace calibration {

// The calibration as a dialogue on a terminal, with no display: prompts and
// results on standard output, failures on standard error, answers read line
// by line on a thread of their own, so the event loop never waits for them.
// The end of the input cancels at the prompt that finds it.
class TerminalCalibration : public QObject {
    Q_OBJECT
public:
    TerminalCalibration(int inputFd, std::FILE *out, std::FILE *err, QObject *parent = nullptr);

    // Searches for the controller named by the settings file and starts.
    void start();
    // The event loop ended: a calibration still running ends without asking
    // (a factor sent and not checked is reported so), the port is let go. Returns the exit status:
    // 0 only for a calibration finished and checked.
    int stop();

private:
    void takeLine(const QString &line);
    void prompt(const QString &text);
    void answerFromInput();
    void print(std::FILE *stream, const QString &text);
    void finish(bool succeeded, const QString &reason);

    std::FILE *m_out;
    std::FILE *m_err;
    bool m_echo; // the input is not a terminal: show the answers taken
    platform::LineReader m_input;
    QQueue<QString> m_lines;
    bool m_inputEnded = false;
    bool m_waiting = false; // a prompt waits for its answer
    int m_exitStatus = 1;
    session::ScaleSession m_session;
    Calibration m_calibration{m_session};
};

} // namespace calibration
