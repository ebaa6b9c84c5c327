#pragma once

#include "calibration/CalibrationReport.h"
#include "calibration/CalibrationRules.h"

#include "link/DeviceLink.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

namespace platform {
struct PortFailure;
}
namespace record {
struct WeightRow;
}
namespace session {
class ScaleSession;
}

namespace calibration {

// A calibration as a technician does it, over the scale session: zero, known
// loads, the factor that fits them, sent and checked, and a report. It asks
// its questions through prompted() and takes the answers through answer();
// the terminal and the window's dialog are two faces on it. The dialog also
// moves between the steps (back, next), adds and removes loads by itself,
// and shows the zero, the loads, the fit and the check as they come. While
// it runs it has the controller to itself and polls at its own pace.
class Calibration : public QObject {
    Q_OBJECT
public:
    enum class Prompt { EmptyScale, Mass, Confirm, Restore };
    Q_ENUM(Prompt)

    explicit Calibration(session::ScaleSession &session, QObject *parent = nullptr);
    ~Calibration() override;

    // Waits for the controller (the session searches or is connected), reads
    // SV01 and SV02 and asks the first question.
    void start();
    bool running() const { return m_step != Step::Idle && m_step != Step::Done; }
    // The new factor went out and was not seen in place: a cancel now leaves
    // the controller with either factor, and offers the old one back.
    bool factorUnverified() const;

    const QList<CalibrationPoint> &points() const { return m_points; }
    // SV02 as found; 0 until read.
    double oldFactor() const { return m_oldFactor.value_or(0); }
    // SV01 as found; 0 until read.
    double capacityKg() const { return m_capacityKg.value_or(0); }

    // The factor is Confirm's new one and Restore's old one.
    static QString promptText(Prompt prompt, const QString &factor = {});

public slots:
    // The answer to the last prompt, as typed; ignored when none is open.
    void answer(const QString &text);
    // The user ends the calibration. Before the new factor went out the zero
    // stays and nothing else has been sent; once it went out and before it
    // was checked, the run is reported as not verified and the old factor is
    // offered back (Restore), and a cancel at that prompt ends it.
    void cancel();
    // Ends it at once, asking nothing: the program is going.
    void abandon();

    // A known load put on the scale, its mass as typed: settled and added as
    // an answer at the mass prompt is, but an empty mass is refused like any
    // other (massRefused) instead of ending the loads.
    void addLoad(const QString &massText);
    void removeLoad(int index);
    // From the loads back to the zero (zeroing again is then possible, and
    // next() keeps the zero set), or from the factor back to the loads; the
    // loads stay.
    void back();
    // From the zero to the loads once a zero passed, or from the loads to the
    // factor: a fit the loads refuse is shown (fitted) and the loads stay
    // open, to be mended, instead of ending the run.
    void next();

signals:
    void prompted(calibration::Calibration::Prompt prompt, const QString &text);
    // A line of progress or of the results.
    void said(const QString &line);
    // Each weight read while it runs, and whether the weights since the last
    // answer have settled.
    void weightSeen(double weight, bool stable);
    void finished(bool succeeded, const QString &reason);

    // The weights counted towards a settled reading so far, of
    // StabilityWindow::Length, and how far they spread; 0 and 0 as the wait
    // starts.
    void settling(int weights, double spreadKg);
    // The empty scale's reading after TARE; a zero that did not pass ends
    // the run.
    void zeroChecked(double readingKg, bool passed);
    void massRefused(const QString &reason);
    void loadsChanged(const QList<calibration::CalibrationPoint> &points);
    // The factor the loads give, or why none: before the Confirm prompt.
    void fitted(const calibration::Fit &fit);
    // The last load read with the new factor, within the tolerance or not.
    void leftChecked(double massKg, double readingKg, bool passed);

private:
    enum class Step {
        Idle,
        Finding,
        ReadingSetValues,
        AwaitingEmpty,
        SettlingZero,
        CheckingZero,
        AwaitingMass,
        SettlingLoad,
        AwaitingConfirm,
        Sending,
        ReadingBack,
        SettlingAsLeft,
        AwaitingRestore,
        FindingForRestore,
        Restoring,
        ReadingBackOld,
        Done
    };

    struct Timing {
        int pollMs = 500;
        int findControllerMs = 15000; // the search's probes come every 2.5 s
        int answerMs = 5000;          // a set value asked for, or the next weight
        int settleReportMs = 30000;   // said when the weight has not settled by then
    };

    // A command's completion: the failure ends the calibration, success runs
    // onSent. Nothing runs once the calibration has ended or is gone.
    devicelink::DeviceLink::Done whenSent(std::function<void()> onSent = {});
    void readSetValues();
    void setValueRead(int index, double value);
    void weightRow(const record::WeightRow &row);
    void failZero();
    void settled(double reading);
    void sendPoll();
    void ask(Prompt prompt);
    void settle(Step step);
    void countFromNextPoll();
    void tareAndCheck();
    void answerMass(const QString &text);
    // A mass refused says why; otherwise the load is settled.
    std::optional<QString> takeMass(const QString &text);
    void fit(bool refusalEnds);
    void sendFactor();
    void leave(double reading);
    bool restoring() const;
    QString oldFactorText() const;
    QString notVerifiedText() const;
    void reportNotVerified(const QString &reason);
    QList<ReportRow> notVerifiedRows() const;
    void answerRestore(const QString &text);
    void sendOldFactor();
    void oldFactorBack(double value);
    void fail(const QString &reason);
    void stopTimers();
    void finish(bool succeeded, const QString &reason);
    static QString portFailure(const platform::PortFailure &failure);

    session::ScaleSession &m_session;
    const Timing m_timing;
    Step m_step = Step::Idle;
    QTimer m_pollTimer;
    QTimer m_deadline;     // the controller, the set value asked for, or the TARE
    QTimer m_silence;      // weights stopped coming
    QTimer m_settleReport; // the weight has not settled yet
    QString m_lastFailure; // the search's last word, for a controller not found

    std::optional<double> m_capacityKg; // SV01
    std::optional<double> m_oldFactor;  // SV02 as found
    double m_lastKg = 0;                // the last weight polled
    StabilityWindow m_window;
    // Only answers to polls sent after this one count: a load may still be
    // moving when its mass is typed.
    int m_pollsSent = 0;
    int m_weightsReceived = 0;
    int m_countFrom = 0;

    bool m_zeroPassed = false;
    double m_massKg = 0;
    QList<CalibrationPoint> m_points;
    double m_newFactor = 0;
    QString m_abortReason; // why a run stopped after its factor went out
};

} // namespace calibration
