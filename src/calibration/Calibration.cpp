/*
 * Runs a scale calibration as a sequence of steps held in m_step, moved on by three kinds of
 * event: the session's signals (controller found, set values read, weight rows, refusals, lost
 * link), the four timers, and the user's calls (answer, back, next, addLoad, removeLoad, cancel,
 * abandon). A run reads SV01 and SV02, polls weights, waits for the empty scale to settle, sends
 * TARE and checks the zero, collects settled known loads, fits a new factor, sends it and reads it
 * back, checks the last load with it and appends a report. Every command's completion passes
 * through whenSent, so a failed send ends the run. Every ending goes through fail or finish,
 * except that once the new factor is out and unchecked, fail and cancel write a not-verified
 * report and offer the old factor back. start takes the session exclusively and finish gives it
 * back.
 */
#include "calibration/Calibration.h"

#include "calibration/CalibrationReport.h"
#include "record/WeightRow.h"
#include "session/ScaleSession.h"
#include "text/NumberText.h"

#include <QPointer>

#include <climits>
#include <cmath>

namespace calibration {

namespace {

// Only "y" or "yes", in any case and with blanks around it, counts as yes; an empty answer or
// anything else is a no, so the Confirm and Restore prompts default to not sending.
bool isYes(const QString &text)
{
    const QString answer = text.trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

} // namespace

Calibration::Calibration(session::ScaleSession &session, QObject *parent)
    : QObject(parent), m_session(session)
{
    // The poll timer repeats; the other three are single-shot, and m_settleReport restarts itself
    // from its own timeout.
    m_pollTimer.setInterval(m_timing.pollMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &Calibration::sendPoll);
    for (QTimer *timer : {&m_deadline, &m_silence, &m_settleReport})
        timer->setSingleShot(true);
    // One deadline serves several waits, told apart by the step when it fires: a zero that never
    // came within tolerance, a search that found nothing, or a set value not answered.
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_step == Step::CheckingZero) {
            failZero();
        } else if (m_step == Step::Finding || m_step == Step::FindingForRestore) {
            fail(QStringLiteral("No controller answered on port %1 within %2 s%3")
                     .arg(m_session.config().comPort)
                     .arg(m_timing.findControllerMs / 1000)
                     .arg(m_lastFailure.isEmpty() ? QStringLiteral(".")
                                                  : QStringLiteral(": ") + m_lastFailure));
        } else {
            // Example: at ReadingSetValues with SV01 not yet read the message names SV01; with
            // SV01 in but SV02 missing, or at ReadingBack or ReadingBackOld, it names SV02.
            fail(QStringLiteral("The controller did not answer SV0%1?.")
                     .arg(m_step == Step::ReadingSetValues && !m_capacityKg ? 1 : 2));
        }
    });
    // Started by the first poll that goes out and restarted by every weight row, so it fires only
    // when answerMs passes with no weight coming back.
    m_silence.setInterval(m_timing.answerMs);
    connect(&m_silence, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("The controller stopped answering: No response!")); });
    m_settleReport.setInterval(m_timing.settleReportMs);
    // Started only for a settling wait, after SV01 was read, so the capacity is set here;
    // restarting it repeats the report every settleReportMs until the weight settles.
    connect(&m_settleReport, &QTimer::timeout, this, [this] {
        emit said(QStringLiteral("Not stable after %1 s: the weight moves by %2, and %3 counts "
                                 "as settled. Still waiting.")
                      .arg(m_timing.settleReportMs / 1000)
                      .arg(kg(m_window.spread()), kg(tolerance(*m_capacityKg))));
        m_settleReport.start();
    });

    // A controller found outside the two search steps is ignored; for a restore the search
    // deadline is stopped here, while readSetValues restarts it with its own interval.
    connect(&m_session, &session::ScaleSession::controllerFound, this, [this] {
        if (m_step == Step::Finding) {
            readSetValues();
        } else if (m_step == Step::FindingForRestore) {
            m_deadline.stop();
            sendOldFactor();
        }
    });
    // Only fault texts are kept, to complete the not-found and lost messages.
    connect(&m_session, &session::ScaleSession::statusChanged, this,
            [this](const QString &text, control::StatusTone tone, const QString &) {
                if (tone == control::StatusTone::Fault)
                    m_lastFailure = text;
            });
    // A Lost state in Idle or Done also reaches fail, which then does nothing because finish
    // checks running().
    connect(&m_session, &session::ScaleSession::stateChanged, this,
            [this](session::ScaleSession::State state) {
                // While the old factor is offered back, the user may plug the
                // cable in again before answering.
                if (state == session::ScaleSession::State::Lost && m_step != Step::Finding &&
                    m_step != Step::AwaitingRestore && m_step != Step::FindingForRestore)
                    fail(QStringLiteral("The controller can no longer be reached: ") +
                         m_lastFailure);
            });
    // The controller gave up waiting for a stable scale to tare.
    connect(&m_session, &session::ScaleSession::commandRefused, this, [this] {
        // A refusal in any other step is ignored here.
        if (m_step == Step::CheckingZero)
            failZero();
    });
    // Set values are matched by step and index in setValueRead; weight rows pass through the
    // counting window in weightRow.
    connect(&m_session, &session::ScaleSession::setValueRead, this, &Calibration::setValueRead);
    connect(&m_session, &session::ScaleSession::rowReceived, this, &Calibration::weightRow);
}

Calibration::~Calibration()
{
    // Gone with the window while the new factor was out: the report still
    // says so. No signal goes out from here.
    if (factorUnverified()) {
        // A report that cannot be written is dropped silently here.
        QString ignored;
        appendReport(reportPath(m_session.iniPath()), notVerifiedRows(), &ignored);
    }
    // finish already gave the session back, so only a run still going releases it here.
    if (running())
        m_session.endExclusive();
}

QString Calibration::promptText(Prompt prompt, const QString &factor)
{
    // The EmptyScale and Mass texts ignore factor; the empty return after the switch covers a
    // value outside the enum.
    switch (prompt) {
    case Prompt::EmptyScale:
        return QStringLiteral("Empty the scale and press Enter.");
    case Prompt::Mass:
        return QStringLiteral("Put a known load on the scale and type its mass in kg (empty line "
                              "to finish): ");
    case Prompt::Confirm:
        return QStringLiteral("Send SV02=%1 to the controller? [y/N] ").arg(factor);
    case Prompt::Restore:
        return QStringLiteral("Put the old SV02=%1 back? [y/N] ").arg(factor);
    }
    return {};
}

void Calibration::start()
{
    // A second start, while running or after the run ended, does nothing: Done is not Idle, so a
    // finished Calibration is not reused.
    if (m_step != Step::Idle)
        return;
    // Taken before anything else, so finish releases it on every later ending.
    m_session.beginExclusive();
    m_step = Step::Finding;
    const auto state = m_session.state();
    // A session already Connected or in Fault needs no search and the set values are asked at
    // once; otherwise controllerFound moves on from Finding, within findControllerMs.
    if (state == session::ScaleSession::State::Connected ||
        state == session::ScaleSession::State::Fault) {
        readSetValues();
        return;
    }
    emit said(
        QStringLiteral("Looking for the controller on port %1...").arg(m_session.config().comPort));
    m_deadline.start(m_timing.findControllerMs);
}

// The session's link calls back when a command has gone out, which may be
// after the dialog that owned this calibration has closed.
devicelink::DeviceLink::Done Calibration::whenSent(std::function<void()> onSent)
{
    // The QPointer turns a completion after destruction into nothing, and running() drops those
    // arriving after the run ended, so onSent never acts on a finished run.
    return [self = QPointer<Calibration>(this),
            onSent = std::move(onSent)](const devicelink::SendResult &result) {
        if (!self || !self->running())
            return;
        if (!result.sent)
            return self->fail(portFailure(result.failure));
        if (onSent)
            onSent();
    };
}

void Calibration::readSetValues()
{
    m_step = Step::ReadingSetValues;
    // One deadline covers both answers; setValueRead stops it only when SV01 and SV02 are both in.
    m_deadline.start(m_timing.answerMs);
    m_session.sendCommands({QStringLiteral("SV01?"), QStringLiteral("SV02?")}, whenSent());
}

void Calibration::setValueRead(int index, double value)
{
    // Set values are taken only in the steps waiting for them; any other, including the
    // controller's echo while Sending, falls through and is ignored.
    if (m_step == Step::ReadingSetValues) {
        if (index == 1)
            m_capacityKg = value;
        else if (index == 2)
            m_oldFactor = value;
        // The two answers may come in either order; nothing goes on until both are held.
        if (!m_capacityKg || !m_oldFactor)
            return;
        m_deadline.stop();
        // Example: an SV01 of 0.5 kg is refused here; the negated test on SV02 also refuses a NaN
        // factor, which compares false to 0.
        if (*m_capacityKg < 1)
            return fail(QStringLiteral("SV01, the cell's rated load, is %1 kg: set it first.")
                            .arg(text::realAsText(float(*m_capacityKg))));
        if (!(*m_oldFactor > 0))
            return fail(QStringLiteral("SV02 is %1: a factor above 0 is needed to weigh with.")
                            .arg(text::realAsText(float(*m_oldFactor))));
        // The window depends on the capacity, so it is built once per run after SV01 is known.
        m_window = StabilityWindow(*m_capacityKg);
        emit said(QStringLiteral("Controller found on port %1: SV01=%2 (kg), SV02=%3.")
                      .arg(m_session.config().comPort)
                      .arg(text::realAsText(float(*m_capacityKg)),
                           text::realAsText(float(*m_oldFactor))));
        // The counters restart so countFromNextPoll measures from this run's first poll; one poll
        // goes out now and the rest every pollMs.
        m_pollsSent = m_weightsReceived = 0;
        sendPoll();
        m_pollTimer.start();
        ask(Prompt::EmptyScale);
    } else if (m_step == Step::ReadingBackOld && index == 2) {
        oldFactorBack(value);
    } else if (m_step == Step::ReadingBack && index == 2) {
        m_deadline.stop();
        // sameFactor decides what counts as held; a mismatch reaches fail, which at this step
        // reports the factor as not verified.
        if (!sameFactor(m_newFactor, value))
            return fail(QStringLiteral("The controller holds SV02=%1, not the %2 sent.")
                            .arg(factorText(value), factorText(m_newFactor)));
        emit said(QStringLiteral("The controller holds SV02=%1.").arg(factorText(value)));
        // The new factor is in place; the last load is weighed again with it as the check.
        settle(Step::SettlingAsLeft);
    }
}

void Calibration::sendPoll()
{
    // A poll counts only once the link confirms it sent; the first one starts the silence watch,
    // which later polls leave running.
    m_session.poll(whenSent([this] {
        ++m_pollsSent;
        if (!m_silence.isActive())
            m_silence.start();
    }));
}

void Calibration::weightRow(const record::WeightRow &row)
{
    // Polled from the first question to the weight as left.
    if (m_step < Step::AwaitingEmpty || m_step > Step::SettlingAsLeft)
        return;
    // A reply that is not a weight ends the run at once, in any polled step.
    if (!row.weight)
        return fail(
            QStringLiteral("The controller answered \"%1\" instead of a weight.").arg(row.reply));
    m_silence.start();
    m_lastKg = *row.weight;
    // Example: countFromNextPoll ran after 4 polls, so m_countFrom is 5; the first four weights
    // received only show on weightSeen, and the fifth is the first added to the window.
    const bool counts = ++m_weightsReceived >= m_countFrom;
    if (counts)
        m_window.add(*row.weight);
    emit weightSeen(*row.weight, m_window.stable());
    if (!counts)
        return;
    switch (m_step) {
    case Step::SettlingZero:
    case Step::SettlingLoad:
    case Step::SettlingAsLeft:
        emit settling(m_window.count(), m_window.spread());
        if (m_window.stable())
            settled(m_window.mean());
        break;
    case Step::CheckingZero:
        // The controller takes a TARE once its own readings are stable, within
        // 3 s of its time, and says "ERR: in motion" if they never are; until
        // it is taken, the weights are untared. A controller that says nothing
        // is given the time the calibration gives a weight to settle.
        if (!withinTolerance(*row.weight, 0, *m_capacityKg)) {
            // The deadline starts at the first reading outside tolerance and is not restarted by
            // later ones; a reading within tolerance stops it and passes the zero.
            if (!m_deadline.isActive())
                m_deadline.start(m_timing.settleReportMs);
            return;
        }
        m_deadline.stop();
        // Kept so next() can go from the zero to the loads without zeroing again.
        m_zeroPassed = true;
        emit zeroChecked(*row.weight, true);
        emit said(QStringLiteral("Zero set: the empty scale reads %1.").arg(kg(*row.weight)));
        ask(Prompt::Mass);
        break;
    default:
        break;
    }
}

void Calibration::settled(double reading)
{
    // Each settled reading ends the wait report; what follows depends on which wait it ended.
    m_settleReport.stop();
    if (m_step == Step::SettlingZero) {
        tareAndCheck();
    } else if (m_step == Step::SettlingLoad) {
        // The mass typed and the settled reading make one point; the Mass prompt then opens again
        // for another load or an empty line.
        m_points.append({m_massKg, reading});
        emit loadsChanged(m_points);
        emit said(QStringLiteral("%1 reads %2.").arg(kg(m_massKg), kg(reading)));
        ask(Prompt::Mass);
    } else {
        leave(reading);
    }
}

void Calibration::ask(Prompt prompt)
{
    // Indexed by the Prompt value, so the two enums' orders must match: Restore, the fourth
    // prompt, maps to AwaitingRestore.
    static constexpr Step awaiting[] = {Step::AwaitingEmpty, Step::AwaitingMass,
                                        Step::AwaitingConfirm, Step::AwaitingRestore};
    m_step = awaiting[int(prompt)];
    // Only the Restore prompt shows the old factor; the others get the new one, which is still 0
    // before a fit.
    emit prompted(prompt, promptText(prompt, prompt == Prompt::Restore ? oldFactorText()
                                                                       : factorText(m_newFactor)));
}

// Weights count from the next poll on, and the window fills afresh.
void Calibration::countFromNextPoll()
{
    // Compared with m_weightsReceived, which counts weights, so this takes one weight to answer
    // each poll.
    m_countFrom = m_pollsSent + 1;
    m_window.clear();
}

// The settle report starts with each wait and stops in settled() or when the run's timers stop.
void Calibration::settle(Step step)
{
    m_step = step;
    countFromNextPoll();
    m_settleReport.start();
    emit settling(0, 0);
}

void Calibration::failZero()
{
    m_zeroPassed = false;
    emit zeroChecked(m_lastKg, false);
    fail(QStringLiteral("After TARE the scale reads %1, not 0 (within %2): is it empty and "
                        "resting freely?")
             .arg(kg(m_lastKg), kg(tolerance(*m_capacityKg))));
}

void Calibration::tareAndCheck()
{
    m_step = Step::CheckingZero;
    // INT_MAX keeps every weight out of the window while TARE is queued, so readings from before
    // the tare cannot pass the zero check; the send callback then counts from the next poll.
    m_countFrom = INT_MAX; // until TARE has gone out
    m_session.sendCommands({QStringLiteral("TARE")}, whenSent([this] { countFromNextPoll(); }));
}

void Calibration::answer(const QString &text)
{
    switch (m_step) {
    // Any text, even an empty one, starts the wait for the empty scale to settle.
    case Step::AwaitingEmpty:
        settle(Step::SettlingZero);
        break;
    case Step::AwaitingMass:
        answerMass(text);
        break;
    case Step::AwaitingConfirm:
        // Only a clear yes sends; a no ends the run with SV02 unchanged.
        if (isYes(text))
            sendFactor();
        else
            finish(false, QStringLiteral("Not sent: SV02 stays %1.").arg(factorText(*m_oldFactor)));
        break;
    case Step::AwaitingRestore:
        answerRestore(text);
        break;
    default:
        break;
    }
}

void Calibration::answerMass(const QString &text)
{
    // An empty line ends the loads and fits them when at least one is held, letting a refused fit
    // end the run; with none the prompt opens again.
    if (text.trimmed().isEmpty()) {
        if (!m_points.isEmpty())
            return fit(true);
        emit said(QStringLiteral("At least one known load is needed."));
        return ask(Prompt::Mass);
    }
    // A refused mass is said and the same prompt opens again.
    if (const auto refusal = takeMass(text)) {
        emit said(*refusal);
        ask(Prompt::Mass);
    }
}

std::optional<QString> Calibration::takeMass(const QString &text)
{
    // parseMass checks the text against the capacity and gives either the mass or a refusal with
    // its reason.
    const auto mass = parseMass(text, *m_capacityKg);
    if (const auto *refusal = std::get_if<MassRefusal>(&mass))
        return refusal->reason;
    m_massKg = std::get<double>(mass);
    settle(Step::SettlingLoad);
    return std::nullopt;
}

void Calibration::addLoad(const QString &massText)
{
    // Only while the Mass prompt is open; unlike answerMass, a refusal goes out on massRefused and
    // no prompt is asked again.
    if (m_step != Step::AwaitingMass)
        return;
    if (const auto refusal = takeMass(massText))
        emit massRefused(*refusal);
}

void Calibration::removeLoad(int index)
{
    // Indexes out of range, and any step but the Mass prompt, are ignored.
    if (m_step != Step::AwaitingMass || index < 0 || index >= m_points.size())
        return;
    m_points.removeAt(index);
    emit loadsChanged(m_points);
}

void Calibration::back()
{
    // Going back keeps the points; from the loads it returns to the empty-scale prompt, where an
    // answer zeroes again.
    if (m_step == Step::AwaitingConfirm)
        ask(Prompt::Mass);
    else if (m_step == Step::AwaitingMass)
        ask(Prompt::EmptyScale);
}

void Calibration::next()
{
    // Forward from the zero only after one passed, and on to the fit only with at least one load.
    if (m_step == Step::AwaitingEmpty && m_zeroPassed)
        ask(Prompt::Mass);
    else if (m_step == Step::AwaitingMass && !m_points.isEmpty())
        fit(false);
}

// A refused fit ends a run on the terminal, which has no way back to the
// loads; the dialog keeps them open to be mended.
void Calibration::fit(bool refusalEnds)
{
    for (const CalibrationPoint &point : m_points)
        emit said(QStringLiteral("Load %1: read %2, error %3.")
                      .arg(kg(point.massKg), kg(point.readingKg),
                           signedKg(point.readingKg - point.massKg)));
    Fit result = fitFactor(*m_oldFactor, *m_capacityKg, m_points);
    // What is sent, checked and reported is the factor to the digits asked about.
    if (result.factor)
        result.factor = m_newFactor = factorText(*result.factor).toDouble();
    emit fitted(result);
    // With no factor the step stays AwaitingMass for the dialog; the terminal's call ends the run
    // with the fit's refusal.
    if (!result.factor) {
        if (refusalEnds)
            fail(result.refusal);
        return;
    }
    emit said(QStringLiteral("New SV02: %1 (was %2).")
                  .arg(factorText(m_newFactor), factorText(*m_oldFactor)));
    ask(Prompt::Confirm);
}

// Sent and asked back in one sequence: the controller's echo of the new
// value comes during the pause after it, while still Sending, and is not
// taken for the answer.
void Calibration::sendFactor()
{
    // As left is the last load kept: the dialog may have removed later ones.
    m_massKg = m_points.last().massKg;
    // m_points is non-empty here, since fit reaches Confirm only with loads. The step stays
    // Sending until the link confirms both commands went out, so an SV02 answer in between is
    // ignored; only then does the read-back deadline start.
    m_step = Step::Sending;
    m_session.sendCommands(
        {QStringLiteral("SV02=") + factorText(m_newFactor), QStringLiteral("SV02?")},
        whenSent([this] {
            m_step = Step::ReadingBack;
            m_deadline.start(m_timing.answerMs);
        }));
}

void Calibration::leave(double reading)
{
    const double error = reading - m_massKg;
    emit said(QStringLiteral("As left: %1 reads %2, error %3.")
                  .arg(kg(m_massKg), kg(reading), signedKg(error)));
    QList<ReportRow> rows;
    const QDateTime now = QDateTime::currentDateTime();
    for (const CalibrationPoint &point : m_points)
        rows.append(
            {now, ReportRow::Point, point.massKg, point.readingKg, *m_oldFactor, m_newFactor});
    rows.append({now, ReportRow::AsLeft, m_massKg, reading, *m_oldFactor, m_newFactor});
    // Judged with the same tolerance as the zero, against the last load's mass.
    const bool passed = withinTolerance(reading, m_massKg, *m_capacityKg);
    emit leftChecked(m_massKg, reading, passed);
    // The report keeps a failed check too: the controller holds the new factor
    // either way.
    const QString path = reportPath(m_session.iniPath());
    QString reason;
    // The factor was seen in place: what fails from here ends the run as it is.
    if (!appendReport(path, rows, &reason))
        return finish(
            false,
            QStringLiteral("SV02=%1 was sent, but: %2").arg(factorText(m_newFactor), reason));
    emit said(QStringLiteral("Report: ") + path);
    if (!passed)
        return finish(false,
                      QStringLiteral("As left the error is %1, over %2 (0.1 % of SV01): check the "
                                     "load and calibrate again.")
                          .arg(signedKg(error), kg(tolerance(*m_capacityKg))));
    // Success needs both the report written and the check within tolerance.
    finish(true, {});
}

QString Calibration::portFailure(const platform::PortFailure &failure)
{
    return QStringLiteral("The controller can no longer be reached: ") +
           control::ConnectionCycle::failureText(failure.number);
}

bool Calibration::factorUnverified() const
{
    // These three steps lie between sending the new factor and its check with the last load; in
    // Sending the factor may still wait on the link.
    return m_step == Step::Sending || m_step == Step::ReadingBack || m_step == Step::SettlingAsLeft;
}

bool Calibration::restoring() const
{
    return m_step == Step::FindingForRestore || m_step == Step::Restoring ||
           m_step == Step::ReadingBackOld;
}

// As the controller said it, to the float it holds: what is put back.
QString Calibration::oldFactorText() const
{
    // Through float, so SV02 is put back as the controller reported it rather than as the double
    // it was read into.
    return text::realAsPlainText(float(*m_oldFactor));
}

QString Calibration::notVerifiedText() const
{
    return QStringLiteral("SV02: factor sent, not verified (old SV02=%1, new SV02=%2).")
        .arg(oldFactorText(), factorText(m_newFactor));
}

// The new factor went out (or waits to, behind the link's pause) and was not
// seen in place: the controller may hold either factor. The report and the
// faces say so, and the old one is offered back.
void Calibration::reportNotVerified(const QString &reason)
{
    // Timers stop first so no deadline, poll or silence fires into the restore prompt.
    stopTimers();
    m_abortReason = reason;
    m_step = Step::AwaitingRestore;
    const QString path = reportPath(m_session.iniPath());
    QString failure;
    const bool written = appendReport(path, notVerifiedRows(), &failure);
    emit said(reason);
    emit said(notVerifiedText());
    emit said(written ? QStringLiteral("Report: ") + path : failure);
    // Handlers of said() run before this test and may have cancelled or ended the run; the Restore
    // prompt is asked only if the step is still AwaitingRestore.
    if (m_step == Step::AwaitingRestore)
        ask(Prompt::Restore);
}

// The loads, and a row saying the factor was sent but not verified.
QList<ReportRow> Calibration::notVerifiedRows() const
{
    QList<ReportRow> rows;
    const QDateTime now = QDateTime::currentDateTime();
    for (const CalibrationPoint &point : m_points)
        rows.append(
            {now, ReportRow::Point, point.massKg, point.readingKg, *m_oldFactor, m_newFactor});
    // The not-verified row carries a mass and reading of 0 along with both factors.
    rows.append({now, ReportRow::NotVerified, 0, 0, *m_oldFactor, m_newFactor});
    return rows;
}

void Calibration::answerRestore(const QString &text)
{
    // Anything but yes, including the empty text cancel() passes, ends the run with the factor not
    // verified.
    if (!isYes(text))
        return finish(false, notVerifiedText() + QLatin1Char(' ') + m_abortReason);
    const auto state = m_session.state();
    // With the link up the old factor goes out at once; otherwise the run waits in
    // FindingForRestore for controllerFound, within findControllerMs.
    if (state == session::ScaleSession::State::Connected ||
        state == session::ScaleSession::State::Fault)
        return sendOldFactor();
    // A pulled cable: the session searches again.
    m_step = Step::FindingForRestore;
    emit said(
        QStringLiteral("Looking for the controller on port %1...").arg(m_session.config().comPort));
    m_deadline.start(m_timing.findControllerMs);
}

// Sent and read back in one sequence, as the new factor was.
void Calibration::sendOldFactor()
{
    // As with the new factor, an SV02 answer during Restoring is the echo and is ignored;
    // ReadingBackOld starts only once both commands were sent.
    m_step = Step::Restoring;
    emit said(QStringLiteral("Putting SV02=%1 back.").arg(oldFactorText()));
    m_session.sendCommands({QStringLiteral("SV02=") + oldFactorText(), QStringLiteral("SV02?")},
                           whenSent([this] {
                               m_step = Step::ReadingBackOld;
                               m_deadline.start(m_timing.answerMs);
                           }));
}

void Calibration::oldFactorBack(double value)
{
    m_deadline.stop();
    // A mismatch here reaches fail, which at this step adds the restore failure to the
    // not-verified text.
    if (!sameFactor(*m_oldFactor, value))
        return fail(QStringLiteral("The controller holds SV02=%1, not the %2 sent.")
                        .arg(factorText(value), oldFactorText()));
    emit said(QStringLiteral("The controller holds SV02=%1 again.").arg(oldFactorText()));
    const ReportRow restored{
        QDateTime::currentDateTime(), ReportRow::Restored, 0, 0, *m_oldFactor, m_newFactor};
    QString reason;
    // The Restored row follows the not-verified rows written earlier; a write failure is only said
    // and does not stop the finish.
    if (!appendReport(reportPath(m_session.iniPath()), {restored}, &reason))
        emit said(reason);
    // Even with the old factor back the run ends as not succeeded, with the reason the restore was
    // offered.
    finish(false, QStringLiteral("The old SV02=%1 is back in place. ").arg(oldFactorText()) +
                      m_abortReason);
}

void Calibration::cancel()
{
    // By phase: after the new factor went out the restore is offered; at the restore prompt it is
    // declined; during the restore the run ends as not verified; before sending nothing was
    // changed.
    if (!running())
        return;
    if (factorUnverified())
        return reportNotVerified(
            QStringLiteral("Cancelled after SV02=%1 was sent.").arg(factorText(m_newFactor)));
    if (m_step == Step::AwaitingRestore)
        return answerRestore({});
    if (restoring())
        return finish(
            false, notVerifiedText() +
                       QStringLiteral(" Putting SV02=%1 back was cancelled.").arg(oldFactorText()));
    finish(false, QStringLiteral("Cancelled: SV02 was not changed."));
}

void Calibration::abandon()
{
    // Differs from cancel only once the new factor is out: it writes the not-verified report and
    // ends without offering the restore.
    if (!factorUnverified())
        return cancel();
    m_abortReason =
        QStringLiteral("Cancelled after SV02=%1 was sent.").arg(factorText(m_newFactor));
    QString failure;
    if (!appendReport(reportPath(m_session.iniPath()), notVerifiedRows(), &failure))
        emit said(failure);
    finish(false, notVerifiedText() + QLatin1Char(' ') + m_abortReason);
}

void Calibration::fail(const QString &reason)
{
    // Routed by phase as cancel is, but with the given reason in the report and the ending.
    if (factorUnverified())
        return reportNotVerified(reason);
    if (restoring())
        return finish(false,
                      notVerifiedText() +
                          QStringLiteral(" Putting SV02=%1 back failed: ").arg(oldFactorText()) +
                          reason);
    finish(false, reason);
}

void Calibration::stopTimers()
{
    for (QTimer *timer : {&m_pollTimer, &m_deadline, &m_silence, &m_settleReport})
        timer->stop();
}

void Calibration::finish(bool succeeded, const QString &reason)
{
    // The running() guard makes a second finish a no-op, so endExclusive and finished() happen
    // once per run.
    if (!running())
        return;
    m_step = Step::Done;
    stopTimers();
    // Pairs with beginExclusive in start().
    m_session.endExclusive();
    emit finished(succeeded, reason);
}

} // namespace calibration
