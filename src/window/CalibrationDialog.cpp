/*
 * Runs a four-step calibration (zero, known loads, new factor, check) by driving a
 * calibration::Calibration built on the session. The procedure raises prompts; showPrompt records
 * the open prompt in m_prompt and turns to that prompt's page. updateButtons enables only the
 * controls that answer the open prompt on the shown page. Each answer first calls closePrompt, so
 * nothing can be pressed again until the next prompt arrives. Signals from the procedure fill the
 * live weight, the zero result, the loads table, the fit and the check text. showEvent starts the
 * run; once the factor is sent (m_sent), text goes to the check page, and reject may keep the
 * dialog open.
 */
#include "window/CalibrationDialog.h"

#include "text/NumberText.h"
#include "window/CalibrationPlot.h"
#include "window/Elements.h"
#include "window/Look.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

using calibration::Calibration;

namespace {

// Green for a passed zero or verdict; the red below marks refusals and failed results.
const QColor Passed(0, 140, 0);
const QColor Failed(200, 0, 0);

QPushButton *button(const QString &name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Enter belongs to the dialog, which gives it to the shown step's main
    // button: a button with focus would otherwise take it for itself.
    button->setAutoDefault(false);
    return button;
}

// Returns a bold copy of base scaled by scale: 2.5 on a 10 pt font gives 25 pt.
QFont scaledFont(const QFont &base, double scale)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * scale);
    font.setBold(true);
    return font;
}

QString percentText(double share)
{
    // share is a fraction, not a percent: 0.0123 gives "+1.23 %", -0.005 gives "-0.50 %", and zero
    // gets no sign. The decimal mark follows the default locale.
    return (share > 0 ? QStringLiteral("+") : QString()) + QLocale().toString(share * 100, 'f', 2) +
           QStringLiteral(" %");
}

} // namespace

CalibrationDialog::CalibrationDialog(session::ScaleSession &session, QWidget *parent)
    : QDialog(parent), m_calibration(session)
{
    setObjectName(QStringLiteral("frmCalibrate"));
    setWindowTitle(QStringLiteral("Calibrate"));

    // The live weight, as the main window shows it: large green digits on
    // black and whether it has settled.
    auto *weightPanel = new QWidget(this);
    weightPanel->setObjectName(QStringLiteral("frmCalWeight"));
    look::paint(weightPanel, look::Black, look::LiveWeight);
    m_weight =
        elements::plainLabel(QStringLiteral("lblCalWeight"), QStringLiteral("-"), weightPanel);
    m_weight->setFont(scaledFont(font(), 2.5));
    m_weight->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Wide enough for "-00000.00", so the panel does not shift as the digits change.
    m_weight->setMinimumWidth(
        QFontMetrics(m_weight->font()).horizontalAdvance(QStringLiteral("-00000.00")));
    auto *unit =
        elements::plainLabel(QStringLiteral("lblCalUnit"), QStringLiteral("kg"), weightPanel);
    unit->setFont(scaledFont(font(), 1.5));
    m_stability = elements::plainLabel(QStringLiteral("lblCalStable"), QString(), weightPanel);
    m_stability->setFont(scaledFont(font(), 1.2));
    auto *weightRow = new QHBoxLayout(weightPanel);
    weightRow->addWidget(m_weight);
    weightRow->addWidget(unit, 0, Qt::AlignBottom);
    weightRow->addStretch();
    weightRow->addWidget(m_stability);

    auto *stepRow = new QHBoxLayout;
    const QStringList names{QStringLiteral("1 Zero"), QStringLiteral("2 Known loads"),
                            QStringLiteral("3 New factor"), QStringLiteral("4 Check")};
    // Labels are stored in Step order, so showStep can compare a label's index directly with the
    // step.
    for (int i = 0; i < names.size(); ++i) {
        QLabel *name =
            elements::plainLabel(QStringLiteral("lblCalStep%1").arg(i + 1), names[i], this);
        name->setAlignment(Qt::AlignCenter);
        name->setMargin(4);
        name->setAutoFillBackground(true);
        m_stepNames << name;
        stepRow->addWidget(name, 1);
    }
    m_zero = elements::plainLabel(QStringLiteral("lblCalZero"),
                                  QStringLiteral("Zero: not set yet."), this);
    m_zero->setWordWrap(true);

    // Pages are added in the order ZeroStep, LoadsStep, FactorStep, CheckStep, and step() casts
    // the current index back to Step, so that order must not change.
    m_steps = new QStackedWidget(this);
    m_steps->setObjectName(QStringLiteral("stkCalSteps"));

    auto *zeroPage = new QWidget(m_steps);
    auto *zeroLayout = new QGridLayout(zeroPage);
    zeroLayout->addWidget(elements::plainLabel(QStringLiteral("lblCalEmpty"),
                                               QStringLiteral("Empty the scale."), zeroPage),
                          0, 0, 1, 2);
    m_zeroButton = button(QStringLiteral("cmdCalZero"), QStringLiteral("Zero"), zeroPage);
    m_zeroWait = elements::plainLabel(QStringLiteral("lblCalZeroWait"), QString(), zeroPage);
    m_zeroWait->setWordWrap(true);
    zeroLayout->addWidget(m_zeroButton, 1, 0);
    zeroLayout->addWidget(m_zeroWait, 1, 1);
    zeroLayout->setColumnStretch(1, 1);
    zeroLayout->setRowStretch(2, 1);
    m_steps->addWidget(zeroPage);

    auto *loadsPage = new QWidget(m_steps);
    auto *loadsLayout = new QGridLayout(loadsPage);
    loadsLayout->addWidget(
        elements::plainLabel(QStringLiteral("lblCalLoadHint"),
                             QStringLiteral("Put a known load on the scale, type its "
                                            "mass and press \"Add load\"."),
                             loadsPage),
        0, 0, 1, 4);
    auto *massLabel =
        elements::plainLabel(QStringLiteral("lblCalMass"), QStringLiteral("Mass (kg):"), loadsPage);
    m_mass = new QLineEdit(loadsPage);
    m_mass->setObjectName(QStringLiteral("txtCalMass"));
    // Twice the width of "0000.000" in the dialog font.
    m_mass->setMaximumWidth(QFontMetrics(font()).horizontalAdvance(QStringLiteral("0000.000")) * 2);
    massLabel->setBuddy(m_mass);
    m_addButton = button(QStringLiteral("cmdCalAdd"), QStringLiteral("Add load"), loadsPage);
    m_massRefusal = elements::plainLabel(QStringLiteral("lblCalMassRefusal"), QString(), loadsPage);
    m_massRefusal->setWordWrap(true);
    look::setTextColor(m_massRefusal, Failed);
    loadsLayout->addWidget(massLabel, 1, 0);
    loadsLayout->addWidget(m_mass, 1, 1);
    loadsLayout->addWidget(m_addButton, 1, 2);
    loadsLayout->addWidget(m_massRefusal, 1, 3);
    loadsLayout->setColumnStretch(3, 1);
    // Four columns, matching the four cells showLoads builds for each point.
    m_loads = new QTableWidget(0, 4, loadsPage);
    m_loads->setObjectName(QStringLiteral("tblCalLoads"));
    m_loads->setHorizontalHeaderLabels({QStringLiteral("Mass (kg)"), QStringLiteral("Reading (kg)"),
                                        QStringLiteral("Error (kg)"), QStringLiteral("Error (%)")});
    m_loads->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_loads->verticalHeader()->hide();
    // The table is for viewing and picking one whole row only: Remove acts on the current row.
    m_loads->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_loads->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_loads->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the table for the buttons, as it does every other element.
    m_loads->setTabKeyNavigation(false);
    loadsLayout->addWidget(m_loads, 2, 0, 1, 4);
    m_removeButton = button(QStringLiteral("cmdCalRemove"), QStringLiteral("Remove"), loadsPage);
    loadsLayout->addWidget(m_removeButton, 3, 0);
    m_steps->addWidget(loadsPage);

    auto *factorPage = new QWidget(m_steps);
    auto *factorLayout = new QGridLayout(factorPage);
    m_plot = new CalibrationPlot(factorPage);
    m_factors = elements::plainLabel(QStringLiteral("lblCalFactors"), QString(), factorPage);
    m_fitRefusal = elements::plainLabel(QStringLiteral("lblCalFitRefusal"), QString(), factorPage);
    m_fitRefusal->setWordWrap(true);
    look::setTextColor(m_fitRefusal, Failed);
    m_sendButton = button(QStringLiteral("cmdCalSend"), QStringLiteral("Send"), factorPage);
    m_leaveHint = elements::plainLabel(QStringLiteral("lblCalLeave"), QString(), factorPage);
    m_leaveHint->setWordWrap(true);
    factorLayout->addWidget(m_plot, 0, 0, 1, 2);
    factorLayout->addWidget(m_factors, 1, 0);
    factorLayout->addWidget(m_sendButton, 1, 1);
    factorLayout->addWidget(m_leaveHint, 2, 0, 1, 2);
    factorLayout->addWidget(m_fitRefusal, 3, 0, 1, 2);
    factorLayout->setRowStretch(0, 1);
    factorLayout->setColumnStretch(0, 1);
    m_steps->addWidget(factorPage);

    auto *checkPage = new QWidget(m_steps);
    auto *checkLayout = new QVBoxLayout(checkPage);
    m_verdict = elements::plainLabel(QStringLiteral("lblCalVerdict"), QString(), checkPage);
    m_verdict->setFont(scaledFont(font(), 2.5));
    m_check = elements::plainLabel(QStringLiteral("lblCalCheck"), QString(), checkPage);
    m_check->setWordWrap(true);
    m_restoreQuestion = elements::plainLabel(QStringLiteral("lblCalRestore"), QString(), checkPage);
    m_restoreQuestion->setWordWrap(true);
    checkLayout->addWidget(m_verdict);
    checkLayout->addWidget(m_check);
    checkLayout->addStretch();
    checkLayout->addWidget(m_restoreQuestion);
    m_steps->addWidget(checkPage);

    m_settling = new QProgressBar(this);
    m_settling->setObjectName(QStringLiteral("prgCalSettle"));
    // Counts up to StabilityWindow::Length weights; showSettling sets the value, and the format
    // reads e.g. "Settling: 3 of N weights".
    m_settling->setRange(0, calibration::StabilityWindow::Length);
    m_settling->setFormat(QStringLiteral("Settling: %v of %m weights"));
    m_settling->hide();
    m_message = elements::plainLabel(QStringLiteral("lblCalMessage"), QString(), this);
    m_message->setWordWrap(true);

    m_backButton = button(QStringLiteral("cmdCalBack"), QStringLiteral("Back"), this);
    m_nextButton = button(QStringLiteral("cmdCalNext"), QStringLiteral("Next"), this);
    m_restoreButton =
        button(QStringLiteral("cmdCalRestore"), QStringLiteral("Put the old factor back"), this);
    m_restoreButton->hide();
    m_cancelButton = button(QStringLiteral("cmdCalCancel"), QStringLiteral("Cancel"), this);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_backButton);
    buttonRow->addWidget(m_nextButton);
    buttonRow->addStretch();
    buttonRow->addWidget(m_restoreButton);
    buttonRow->addWidget(m_cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(weightPanel);
    layout->addLayout(stepRow);
    layout->addWidget(m_zero);
    layout->addWidget(m_steps, 1);
    layout->addWidget(m_settling);
    layout->addWidget(m_message);
    layout->addLayout(buttonRow);
    resize(640, 620);

    // Send becomes ready one double-click interval after the Confirm prompt opens, so a click
    // landing that soon after the factor page appears does nothing.
    m_sendDelay.setSingleShot(true);
    m_sendDelay.setInterval(QApplication::doubleClickInterval());
    connect(&m_sendDelay, &QTimer::timeout, this, [this] {
        m_sendReady = true;
        updateButtons();
    });

    // closePrompt disables every answer button at once. The empty answer accepts the EmptyScale
    // prompt, and "Zeroing..." shows until showZero clears it.
    connect(m_zeroButton, &QPushButton::clicked, this, [this] {
        closePrompt();
        m_zeroWait->setText(QStringLiteral("Zeroing..."));
        m_calibration.answer({});
    });
    connect(m_addButton, &QPushButton::clicked, this, &CalibrationDialog::addLoad);
    connect(m_removeButton, &QPushButton::clicked, this, &CalibrationDialog::removeLoad);
    connect(m_loads, &QTableWidget::itemSelectionChanged, this, &CalibrationDialog::updateButtons);
    connect(m_sendButton, &QPushButton::clicked, this, &CalibrationDialog::send);
    connect(m_backButton, &QPushButton::clicked, this, &CalibrationDialog::goBack);
    // The prompt closes before next() is called, so a second click cannot advance twice.
    connect(m_nextButton, &QPushButton::clicked, this, [this] {
        closePrompt();
        m_calibration.next();
    });
    connect(m_restoreButton, &QPushButton::clicked, this, &CalibrationDialog::putOldFactorBack);
    // Cancel goes through the overridden reject, which may leave the dialog open.
    connect(m_cancelButton, &QPushButton::clicked, this, &CalibrationDialog::reject);

    // The prompt's text is dropped; each page carries its own wording.
    connect(&m_calibration, &Calibration::prompted, this,
            [this](Calibration::Prompt prompt, const QString &) { showPrompt(prompt); });
    connect(&m_calibration, &Calibration::said, this, &CalibrationDialog::showLine);
    connect(&m_calibration, &Calibration::weightSeen, this, &CalibrationDialog::showWeight);
    connect(&m_calibration, &Calibration::settling, this, &CalibrationDialog::showSettling);
    connect(&m_calibration, &Calibration::zeroChecked, this, &CalibrationDialog::showZero);
    // A refused mass reopens the Mass prompt here in the dialog, so the user can correct the text
    // and add again.
    connect(&m_calibration, &Calibration::massRefused, this, [this](const QString &reason) {
        m_massRefusal->setText(reason);
        m_prompt = Calibration::Prompt::Mass;
        updateButtons();
    });
    connect(&m_calibration, &Calibration::loadsChanged, this, &CalibrationDialog::showLoads);
    connect(&m_calibration, &Calibration::fitted, this, &CalibrationDialog::showFit);
    connect(&m_calibration, &Calibration::leftChecked, this, &CalibrationDialog::showLeft);
    connect(&m_calibration, &Calibration::finished, this, &CalibrationDialog::showFinished);

    // Starts on the zero page with no prompt open, so every answer button is disabled until the
    // procedure prompts.
    showStep(ZeroStep);
    closePrompt();
}

CalibrationDialog::Step CalibrationDialog::step() const
{
    return Step(m_steps->currentIndex());
}

void CalibrationDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The run starts each time the dialog is shown, not at construction.
    m_calibration.start();
}

// Before the new factor went out nothing is lost: the dialog closes at once.
// After it, the check stops, the run is reported as not verified and the old
// factor is offered back; the dialog stays for that question.
void CalibrationDialog::reject()
{
    // With no run going, the dialog closes normally.
    if (!m_calibration.running())
        return QDialog::reject();
    // Read before cancel(), so the decision rests on the state before cancelling.
    const bool factorOut = m_calibration.factorUnverified();
    m_calibration.cancel();
    if (!factorOut)
        QDialog::reject();
}

// A fresh Return or Enter presses the shown step's main button when it is
// enabled, whatever has focus; a held key's repeats press nothing. "Next" is
// never pressed by it: a load still to add would be skipped.
void CalibrationDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return QDialog::keyPressEvent(event);
    // Only the first press counts: holding Enter would otherwise add the same load again and
    // again.
    if (event->isAutoRepeat())
        return;
    QPushButton *main = nullptr;
    switch (step()) {
    case ZeroStep:
        main = m_zeroButton;
        break;
    case LoadsStep:
        main = m_addButton;
        break;
    case FactorStep:
        main = m_sendButton;
        break;
    // On the check page Enter presses Close only once the run has finished; before that it presses
    // nothing, not even the restore button.
    case CheckStep:
        if (m_finished)
            main = m_cancelButton;
        break;
    }
    // Invisible or disabled buttons are not clicked, e.g. Close while the restore question is
    // open.
    if (main && main->isEnabled() && main->isVisible())
        main->click();
}

void CalibrationDialog::showStep(Step step)
{
    m_steps->setCurrentIndex(step);
    for (int i = 0; i < m_stepNames.size(); ++i) {
        QLabel *name = m_stepNames[i];
        // Compares a label's index with the step, which relies on the shared order of labels,
        // pages and Step.
        const bool current = i == step;
        QFont font = name->font();
        font.setBold(current);
        name->setFont(font);
        // The current label takes the dialog's highlight colours. Every other label gets the plain
        // dialog palette back, which undoes an earlier highlight.
        QPalette palette = this->palette();
        if (current) {
            palette.setColor(QPalette::Window, palette.color(QPalette::Highlight));
            palette.setColor(QPalette::WindowText, palette.color(QPalette::HighlightedText));
        }
        name->setPalette(palette);
        // Marks the current step for screen readers, since colour alone would not tell them.
        name->setAccessibleDescription(current ? QStringLiteral("current step") : QString());
    }
    // Any step change clears the message line under the pages.
    m_message->clear();
    updateButtons();
}

// Each button is enabled only while the procedure waits at the prompt it
// answers, on the step it belongs to.
void CalibrationDialog::updateButtons()
{
    using Prompt = Calibration::Prompt;
    const Step shown = step();
    const auto open = [this](Prompt prompt) { return m_prompt == prompt; };
    // Zero also waits for a stable live weight, and m_stable is kept current by showWeight.
    m_zeroButton->setEnabled(shown == ZeroStep && open(Prompt::EmptyScale) && m_stable);
    // Outside the Mass prompt the field is read-only rather than disabled, so its text stays
    // readable.
    m_mass->setReadOnly(!(shown == LoadsStep && open(Prompt::Mass)));
    m_addButton->setEnabled(shown == LoadsStep && open(Prompt::Mass));
    m_removeButton->setEnabled(shown == LoadsStep && open(Prompt::Mass) &&
                               !m_loads->selectedItems().isEmpty());
    // Send also needs m_sendReady, which only the delay timer sets.
    m_sendButton->setEnabled(shown == FactorStep && open(Prompt::Confirm) && m_sendReady);
    // On the factor page Back works at Confirm, and also at Mass after a refused fit, where goBack
    // returns to the loads page.
    m_backButton->setEnabled(
        (shown == LoadsStep && open(Prompt::Mass)) ||
        (shown == FactorStep && (open(Prompt::Confirm) || open(Prompt::Mass))));
    // Next on the zero page needs a passed zero check; on the loads page it needs at least one
    // load in the table.
    m_nextButton->setEnabled((shown == ZeroStep && open(Prompt::EmptyScale) && m_zeroPassed) ||
                             (shown == LoadsStep && open(Prompt::Mass) && m_loads->rowCount() > 0));
    // The restore button exists on screen only while the Restore prompt is open.
    m_restoreButton->setVisible(open(Prompt::Restore));
    m_restoreButton->setEnabled(open(Prompt::Restore));
    // The waiting hint is only rewritten while the zero page waits for its answer; "Zeroing..."
    // set by the click stays otherwise.
    if (shown == ZeroStep && open(Prompt::EmptyScale))
        m_zeroWait->setText(m_stable ? QString()
                                     : QStringLiteral("Waiting for a stable weight..."));
}

void CalibrationDialog::closePrompt()
{
    // Also stops a pending send delay and clears readiness, so a later Confirm prompt waits its
    // full interval again.
    m_prompt.reset();
    m_sendDelay.stop();
    m_sendReady = false;
    updateButtons();
}

void CalibrationDialog::showPrompt(Calibration::Prompt prompt)
{
    m_prompt = prompt;
    // A prompt means the procedure is no longer waiting for a settled reading.
    m_settling->hide();
    switch (prompt) {
    case Calibration::Prompt::EmptyScale:
        showStep(ZeroStep);
        break;
    case Calibration::Prompt::Mass:
        showStep(LoadsStep);
        // Focus and selection let the next typed mass replace the last one at once.
        m_mass->setFocus();
        m_mass->selectAll();
        break;
    case Calibration::Prompt::Confirm:
        showStep(FactorStep);
        // Send stays disabled until this single-shot timer fires.
        m_sendDelay.start();
        break;
    case Calibration::Prompt::Restore:
        showStep(CheckStep);
        // Reached after cancel() once the factor was out. The old factor is shown as sent (SV02),
        // and Cancel becomes Close with focus on the restore button.
        showVerdict(QStringLiteral("Not verified"), false);
        m_restoreQuestion->setText(
            QStringLiteral("The controller may hold the new factor or the old one. Put the old "
                           "factor back (SV02=%1)?")
                .arg(text::realAsPlainText(float(m_calibration.oldFactor()))));
        m_cancelButton->setText(QStringLiteral("Close"));
        m_restoreButton->setFocus();
        break;
    }
    updateButtons();
}

void CalibrationDialog::showWeight(double weight, bool stable)
{
    // Shown through float, in the same text form the table uses.
    m_weight->setText(text::realAsText(float(weight)));
    m_stability->setText(stable ? QStringLiteral("stable") : QStringLiteral("in motion"));
    look::setTextColor(m_stability, stable ? look::LiveWeight : look::InMotion);
    // Buttons are refreshed only when stability flips, not on every weight.
    if (stable != m_stable) {
        m_stable = stable;
        updateButtons();
    }
}

void CalibrationDialog::showSettling(int weights, double spreadKg)
{
    m_settling->setValue(weights);
    m_settling->show();
    // The tolerance comes from the scale's capacity. The detailed message appears only once the
    // window is full and the spread still exceeds it, e.g. a full window moving by 0.03 kg against
    // a 0.02 kg tolerance.
    const double tolerance = calibration::tolerance(m_calibration.capacityKg());
    if (weights == calibration::StabilityWindow::Length && spreadKg > tolerance)
        m_message->setText(
            QStringLiteral("Waiting for a settled reading: the weight moves by %1, and %2 counts "
                           "as settled.")
                .arg(calibration::kg(spreadKg), calibration::kg(tolerance)));
    else
        m_message->setText(QStringLiteral("Waiting for a settled reading..."));
}

void CalibrationDialog::showZero(double readingKg, bool passed)
{
    // m_zeroPassed gates Next on the zero page in updateButtons.
    m_zeroPassed = passed;
    const QString tolerance = calibration::kg(calibration::tolerance(m_calibration.capacityKg()));
    m_zero->setText(passed ? QStringLiteral("Zero: the empty scale reads %1 (within %2): passed.")
                                 .arg(calibration::kg(readingKg), tolerance)
                           : QStringLiteral("Zero: the empty scale reads %1, more than %2 off: "
                                            "not passed.")
                                 .arg(calibration::kg(readingKg), tolerance));
    look::setTextColor(m_zero, passed ? Passed : Failed);
    // Clears "Zeroing..." once the result is in.
    m_zeroWait->clear();
}

void CalibrationDialog::showLoads(const QList<calibration::CalibrationPoint> &points)
{
    m_loads->setRowCount(int(points.size()));
    for (int row = 0; row < points.size(); ++row) {
        const calibration::CalibrationPoint &point = points[row];
        // Error is reading minus mass: a 10 kg load reading 10.05 shows +0.05 and "+0.50 %".
        const double error = point.readingKg - point.massKg;
        const QStringList cells{
            text::realAsText(float(point.massKg)), text::realAsText(float(point.readingKg)),
            (error > 0 ? QStringLiteral("+") : QString()) + text::realAsText(float(error)),
            percentText(error / point.massKg)};
        for (int column = 0; column < cells.size(); ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_loads->setItem(row, column, item);
        }
    }
    // No row stays chosen for a second "Remove" that was not aimed at it.
    m_loads->clearSelection();
    // Each change to the loads empties the mass field and any old refusal, ready for the next
    // load.
    m_mass->clear();
    m_massRefusal->clear();
    updateButtons();
}

void CalibrationDialog::showFit(const calibration::Fit &fit)
{
    // With no factor, 0 is kept; send only uses it after a Confirm prompt.
    m_newFactor = fit.factor.value_or(0);
    // The plot gets every kept point, the old factor, and the new factor if any along with its
    // misfit.
    m_plot->showFit(m_calibration.points(), m_calibration.oldFactor(), fit.factor, fit.misfit);
    m_factors->setText(
        QStringLiteral("Old factor: %1  New factor: %2")
            .arg(calibration::factorText(m_calibration.oldFactor()),
                 fit.factor ? calibration::factorText(*fit.factor) : QStringLiteral("none")));
    // The refusal text is shown as given, and is cleared when the fit has none.
    m_fitRefusal->setText(fit.refusal);
    // The check after sending reads the last load kept once more.
    m_leaveHint->setText(
        fit.factor ? QStringLiteral("\"Send\" sends SV02=%1, then reads the %2 load again: leave "
                                    "it on the scale.")
                         .arg(calibration::factorText(*fit.factor),
                              calibration::kg(m_calibration.points().last().massKg))
                   : QString());
    // A refused fit leaves the loads open: Back mends them.
    if (!fit.factor)
        m_prompt = Calibration::Prompt::Mass;
    // The page changes but m_prompt does not, except for the refused-fit case just above.
    showStep(FactorStep);
}

void CalibrationDialog::showLeft(double massKg, double readingKg, bool passed)
{
    showVerdict(passed ? QStringLiteral("Passed") : QStringLiteral("Failed"), passed);
    // Appended, so the check page keeps the sending line and earlier lines above the result.
    m_check->setText(m_check->text() + QLatin1Char('\n') +
                     QStringLiteral("As left: %1 reads %2, error %3 (allowed: %4).")
                         .arg(calibration::kg(massKg), calibration::kg(readingKg),
                              calibration::signedKg(readingKg - massKg),
                              calibration::kg(calibration::tolerance(m_calibration.capacityKg()))));
}

void CalibrationDialog::showVerdict(const QString &verdict, bool passed)
{
    m_verdict->setText(verdict);
    look::setTextColor(m_verdict, passed ? Passed : Failed);
}

// Once the factor went out, what the procedure says belongs to the check;
// before it, the latest line shows under the steps.
void CalibrationDialog::showLine(const QString &line)
{
    // Before sending, only the latest line shows; after it, lines pile up on the check page.
    if (!m_sent)
        m_message->setText(line);
    else if (!line.startsWith(QLatin1String("As left:"))) // shown with its allowance
        m_check->setText(m_check->text() + QLatin1Char('\n') + line);
}

void CalibrationDialog::showFinished(bool succeeded, const QString &reason)
{
    // m_finished lets Enter press Close on the check page.
    m_finished = true;
    // Closing the prompt leaves every answer button disabled for good.
    closePrompt();
    m_settling->hide();
    m_restoreQuestion->clear();
    m_cancelButton->setText(QStringLiteral("Close"));
    if (step() == CheckStep) {
        m_message->clear();
        // A run that did not succeed shows "Not calibrated", unless a failed as-left check already
        // said "Failed".
        if (!succeeded && m_verdict->text() != QLatin1String("Failed"))
            showVerdict(QStringLiteral("Not calibrated"), false);
        if (!reason.isEmpty())
            m_check->setText(m_check->text() + QLatin1Char('\n') + reason);
    } else {
        // Off the check page the reason replaces the message line, in red.
        m_message->setText(reason);
        look::setTextColor(m_message, Failed);
    }
    m_cancelButton->setFocus();
}

void CalibrationDialog::addLoad()
{
    m_massRefusal->clear();
    closePrompt();
    // The raw text goes to the procedure; a refusal comes back through massRefused, which reopens
    // the prompt.
    m_calibration.addLoad(m_mass->text());
}

void CalibrationDialog::removeLoad()
{
    // currentRow is -1 with nothing chosen, and then nothing is removed.
    const int row = m_loads->currentRow();
    if (row >= 0)
        m_calibration.removeLoad(row);
}

void CalibrationDialog::goBack()
{
    // A refused fit kept the loads open: only the face goes back.
    if (step() == FactorStep && m_prompt == Calibration::Prompt::Mass)
        return showPrompt(Calibration::Prompt::Mass);
    // Otherwise the procedure itself steps back and will prompt again.
    closePrompt();
    m_calibration.back();
}

void CalibrationDialog::send()
{
    // Nothing is sent before the delay has run out, whatever calls this.
    if (!m_sendReady)
        return;
    closePrompt();
    // From here on, showLine appends the procedure's lines to the check text.
    m_sent = true;
    showStep(CheckStep);
    showVerdict(QStringLiteral("Checking..."), true);
    m_check->setText(
        QStringLiteral("Sending SV02=%1...").arg(calibration::factorText(m_newFactor)));
    // "y" answers the Confirm prompt; the procedure then sends the factor and checks the last
    // load.
    m_calibration.answer(QStringLiteral("y"));
}

void CalibrationDialog::putOldFactorBack()
{
    closePrompt();
    m_restoreQuestion->clear();
    // "y" answers the Restore prompt, asking for the old factor to be written back.
    m_calibration.answer(QStringLiteral("y"));
}
