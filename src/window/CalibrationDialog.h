#pragma once

#include "calibration/Calibration.h"

#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace session {
class ScaleSession;
}

// The calibration in the window: the terminal's questions, rules and texts,
// with the live weight and whether it has settled. It starts when opened and
// has the controller to itself until it ends; closing it cancels.
class CalibrationDialog : public QDialog {
    Q_OBJECT
public:
    CalibrationDialog(session::ScaleSession &session, QWidget *parent = nullptr);

    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showPrompt(calibration::Calibration::Prompt prompt, const QString &text);
    void showWeight(double weight, bool stable);
    QString buttonAnswer() const;
    void submit(const QString &text);
    void closePrompt();
    void showFinished(bool succeeded, const QString &reason);
    void addLine(const QString &line);

    calibration::Calibration m_calibration;
    calibration::Calibration::Prompt m_prompt = calibration::Calibration::Prompt::EmptyScale;
    bool m_promptOpen = false;
    QElapsedTimer m_promptShown; // since the prompt shown came up
    QLabel *m_promptLine = nullptr;
    QLabel *m_weight = nullptr;
    QLabel *m_stability = nullptr;
    QLineEdit *m_answer = nullptr;
    QPushButton *m_answerButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPlainTextEdit *m_log = nullptr;
};
