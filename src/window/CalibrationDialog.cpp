#include "window/CalibrationDialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using calibration::Calibration;

namespace {

QLabel *plainLabel(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    // The controller's words reach these labels: never read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

CalibrationDialog::CalibrationDialog(session::ScaleSession &session, QWidget *parent)
    : QDialog(parent), m_calibration(session)
{
    setObjectName(QStringLiteral("frmCalibrate"));
    setWindowTitle(QStringLiteral("Calibrate"));

    m_promptLine = plainLabel(QStringLiteral("lblCalPrompt"), this);
    m_promptLine->setWordWrap(true);
    m_weight = plainLabel(QStringLiteral("lblCalWeight"), this);
    m_weight->setText(QStringLiteral("-"));
    QFont large = m_weight->font();
    large.setPointSizeF(large.pointSizeF() * 2);
    m_weight->setFont(large);
    m_stability = plainLabel(QStringLiteral("lblCalStable"), this);
    m_answer = new QLineEdit(this);
    m_answer->setObjectName(QStringLiteral("txtCalAnswer"));
    m_answerButton = new QPushButton(QStringLiteral("OK"), this);
    m_answerButton->setObjectName(QStringLiteral("cmdCalAnswer"));
    m_answerButton->setDefault(true);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cmdCalCancel"));
    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("txtCalLog"));
    m_log->setReadOnly(true);

    auto *layout = new QGridLayout(this);
    layout->addWidget(m_weight, 0, 0);
    layout->addWidget(m_stability, 0, 1, 1, 2);
    layout->addWidget(m_log, 1, 0, 1, 3);
    layout->addWidget(m_promptLine, 2, 0, 1, 3);
    layout->addWidget(m_answer, 3, 0);
    layout->addWidget(m_answerButton, 3, 1);
    layout->addWidget(m_cancelButton, 3, 2);
    resize(560, 360);

    m_answer->setEnabled(false);
    m_answerButton->setEnabled(false);
    connect(m_answer, &QLineEdit::returnPressed, this, &CalibrationDialog::submit);
    connect(m_answerButton, &QPushButton::clicked, this, &CalibrationDialog::submit);
    connect(m_cancelButton, &QPushButton::clicked, this, &CalibrationDialog::reject);
    connect(&m_calibration, &Calibration::prompted, this, &CalibrationDialog::showPrompt);
    connect(&m_calibration, &Calibration::said, this, &CalibrationDialog::addLine);
    connect(&m_calibration, &Calibration::weightSeen, this, &CalibrationDialog::showWeight);
    connect(&m_calibration, &Calibration::finished, this, &CalibrationDialog::showFinished);
}

void CalibrationDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_calibration.start();
}

void CalibrationDialog::reject()
{
    // A calibration still running is cancelled; its reason shows until closed
    // again.
    if (m_calibration.running()) {
        m_calibration.cancel();
        return;
    }
    QDialog::reject();
}

// The same question as on the terminal; the buttons stand for its answers:
// Enter, a mass (or nothing, to finish), or yes.
void CalibrationDialog::showPrompt(Calibration::Prompt prompt, const QString &text)
{
    m_prompt = prompt;
    m_promptLine->setText(text);
    const bool typed = prompt == Calibration::Prompt::Mass;
    m_answer->setVisible(typed);
    m_answer->setEnabled(typed);
    m_answer->clear();
    m_answerButton->setEnabled(true);
    m_answerButton->setText(prompt == Calibration::Prompt::Confirm ? QStringLiteral("Send")
                                                                   : QStringLiteral("OK"));
    (typed ? static_cast<QWidget *>(m_answer) : m_answerButton)->setFocus();
}

void CalibrationDialog::submit()
{
    if (!m_answerButton->isEnabled())
        return;
    const QString text = m_prompt == Calibration::Prompt::Mass      ? m_answer->text()
                         : m_prompt == Calibration::Prompt::Confirm ? QStringLiteral("y")
                                                                    : QString();
    addLine(m_promptLine->text() + text);
    m_answer->setEnabled(false);
    m_answerButton->setEnabled(false);
    m_calibration.answer(text);
}

void CalibrationDialog::showWeight(double weight, bool stable)
{
    m_weight->setText(calibration::kg(weight));
    m_stability->setText(stable ? QStringLiteral("stable") : QStringLiteral("settling…"));
}

void CalibrationDialog::showFinished(bool succeeded, const QString &reason)
{
    if (!reason.isEmpty())
        addLine(reason);
    m_promptLine->setText(succeeded ? QStringLiteral("Calibrated.")
                                    : QStringLiteral("Not calibrated."));
    m_answer->setEnabled(false);
    m_answerButton->setEnabled(false);
    m_cancelButton->setText(QStringLiteral("Close"));
    m_cancelButton->setFocus();
}

void CalibrationDialog::addLine(const QString &line)
{
    m_log->appendPlainText(line);
}
