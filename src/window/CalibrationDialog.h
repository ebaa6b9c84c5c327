#pragma once

#include "calibration/Calibration.h"

#include <QDialog>
#include <QTimer>
#include <optional>

class CalibrationPlot;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace session {
class ScaleSession;
}

// The calibration in the window, as steps with buttons over the same
// procedure as `--calibrate`: zero, known loads, the new factor, and the
// check. The live weight stays above the steps; each step's buttons are
// enabled only when the procedure can take them, and Enter presses the
// shown step's main button. It starts when opened and has the controller
// to itself until it ends; closing it cancels.
class CalibrationDialog : public QDialog {
    Q_OBJECT
public:
    enum Step { ZeroStep, LoadsStep, FactorStep, CheckStep };

    CalibrationDialog(session::ScaleSession &session, QWidget *parent = nullptr);

    Step step() const;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showStep(Step step);
    void updateButtons();
    void showPrompt(calibration::Calibration::Prompt prompt);
    void showWeight(double weight, bool stable);
    void showSettling(int weights, double spreadKg);
    void showZero(double readingKg, bool passed);
    void showLoads(const QList<calibration::CalibrationPoint> &points);
    void showFit(const calibration::Fit &fit);
    void showLeft(double massKg, double readingKg, bool passed);
    void showLine(const QString &line);
    void showFinished(bool succeeded, const QString &reason);
    void showVerdict(const QString &verdict, bool passed);
    void addLoad();
    void removeLoad();
    void goBack();
    void send();
    void putOldFactorBack();
    // The procedure is busy: no prompt is open until its next one.
    void closePrompt();

    calibration::Calibration m_calibration;
    std::optional<calibration::Calibration::Prompt> m_prompt;
    bool m_stable = false;
    bool m_zeroPassed = false;
    double m_newFactor = 0; // the fit's, as sent
    bool m_sent = false;    // the new factor went out: progress goes to the check
    bool m_finished = false;
    // "Send" waits a double-click's interval after the factor is shown: the
    // second click of a double-click on "Next", or a second Enter, is no
    // answer to a question it never saw.
    QTimer m_sendDelay;
    bool m_sendReady = false;

    QLabel *m_weight = nullptr;
    QLabel *m_stability = nullptr;
    QList<QLabel *> m_stepNames;
    QLabel *m_zero = nullptr;
    QStackedWidget *m_steps = nullptr;
    QPushButton *m_zeroButton = nullptr;
    QLabel *m_zeroWait = nullptr;
    QLineEdit *m_mass = nullptr;
    QPushButton *m_addButton = nullptr;
    QLabel *m_massRefusal = nullptr;
    QTableWidget *m_loads = nullptr;
    QPushButton *m_removeButton = nullptr;
    CalibrationPlot *m_plot = nullptr;
    QLabel *m_factors = nullptr;
    QLabel *m_fitRefusal = nullptr;
    QPushButton *m_sendButton = nullptr;
    QLabel *m_leaveHint = nullptr;
    QLabel *m_verdict = nullptr;
    QLabel *m_check = nullptr;
    QLabel *m_restoreQuestion = nullptr;
    QProgressBar *m_settling = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_backButton = nullptr;
    QPushButton *m_nextButton = nullptr;
    QPushButton *m_restoreButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};
