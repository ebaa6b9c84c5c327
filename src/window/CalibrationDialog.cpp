#include "window/CalibrationDialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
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
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cmdCalCancel"));
    // Return belongs to the answer line alone. A dialog's default button would
    // take the same key press once the line has answered, and it would
    // already be the next prompt's: "Send" after the last load, or Cancel
    // when focus left the line.
    for (QPushButton *button : {m_answerButton, m_cancelButton})
        button->setAutoDefault(false);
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

    closePrompt();
    m_answer->installEventFilter(this);
    connect(m_answerButton, &QPushButton::clicked, this, [this] {
        // The button turns into "Send" (or "Put back") under the mouse: the
        // second half of a double-click on "OK" is no yes to a question it
        // never saw.
        const bool asksYes =
            m_prompt == Calibration::Prompt::Confirm || m_prompt == Calibration::Prompt::Restore;
        if (asksYes && m_promptShown.elapsed() < QApplication::doubleClickInterval())
            return;
        submit(buttonAnswer());
    });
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

// The same question as on the terminal, answered the same way in the answer
// line: Enter, a mass or nothing, y or N.
void CalibrationDialog::showPrompt(Calibration::Prompt prompt, const QString &text)
{
    m_prompt = prompt;
    m_promptOpen = true;
    m_promptShown.start();
    m_promptLine->setText(text);
    m_answer->clear();
    m_answer->setReadOnly(false);
    m_answerButton->setEnabled(true);
    m_answerButton->setText(prompt == Calibration::Prompt::Confirm   ? QStringLiteral("Send")
                            : prompt == Calibration::Prompt::Restore ? QStringLiteral("Put back")
                                                                     : QStringLiteral("OK"));
    m_answer->setFocus();
}

// Read-only rather than disabled while no prompt is open: focus stays on the
// line instead of falling to Cancel.
void CalibrationDialog::closePrompt()
{
    m_promptOpen = false;
    m_answer->setReadOnly(true);
    m_answerButton->setEnabled(false);
}

// A fresh Return or Enter in the answer line answers the prompt shown, and
// the key press ends there. A held key's repeats answer nothing: the next
// prompt may already be open.
bool CalibrationDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_answer && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (!key->isAutoRepeat())
                submit(m_answer->text());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// What the button stands for at the prompt shown: Enter, the mass typed, or
// yes.
QString CalibrationDialog::buttonAnswer() const
{
    switch (m_prompt) {
    case Calibration::Prompt::Mass:
        return m_answer->text();
    case Calibration::Prompt::Confirm:
    case Calibration::Prompt::Restore:
        return QStringLiteral("y");
    case Calibration::Prompt::EmptyScale:
        break;
    }
    return {};
}

void CalibrationDialog::submit(const QString &text)
{
    if (!m_promptOpen)
        return;
    addLine(m_promptLine->text() + text);
    closePrompt();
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
    closePrompt();
    m_cancelButton->setText(QStringLiteral("Close"));
    m_cancelButton->setFocus();
}

void CalibrationDialog::addLine(const QString &line)
{
    m_log->appendPlainText(line);
}
