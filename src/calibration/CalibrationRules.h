#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <optional>
#include <variant>

// The rules of a calibration, apart from the controller and the screen: what
// mass may be typed, when the weight has settled, the new factor and the
// checks on what the controller then holds. SV01 is the cell's rated load in
// kg; every tolerance is a share of it.
namespace calibration {

// The masses a calibration accepts go up to this share of SV01: a cell is
// not loaded much past its rating.
constexpr double MaxLoadShare = 1.2;
// Settled, zero and as left all mean "within 0.1 % of SV01".
constexpr double ToleranceShare = 0.001;
// Each load, read with the new factor, must come within this share of its
// own mass plus the tolerance: one that does not (a mass not on the pan, a
// mistyped mass, a stuck cell) disagrees with the others, and no factor is
// offered. The share leaves room for a cell's nonlinearity, the tolerance
// for the reading's own noise on a small load.
constexpr double LoadAgreementShare = 0.005;
// A new factor outside this range means a wrong load or a wiring fault,
// not a cell that differs from its data sheet.
constexpr double LowestFactor = 0.1;
constexpr double HighestFactor = 10.0;

double tolerance(double capacityKg);

// A mass typed in kg, as a plain number in the C locale or the user's ("2.5",
// or "2,5" where the comma is the point); otherwise one line saying why.
struct MassRefusal {
    QString reason;
};
std::variant<double, MassRefusal> parseMass(const QString &text, double capacityKg,
                                            const QLocale &locale = QLocale());

// The last few weights, to tell when a load has come to rest: enough of them
// in a row whose spread is within the tolerance.
class StabilityWindow {
public:
    static constexpr int Length = 5;

    explicit StabilityWindow(double capacityKg = 0) : m_capacityKg(capacityKg) {}

    void add(double weight);
    void clear() { m_weights.clear(); }
    bool stable() const;
    // Max - min of the weights held; 0 while empty.
    double spread() const;
    // The settled reading: the mean of the weights held.
    double mean() const;
    int count() const { return int(m_weights.size()); }

private:
    double m_capacityKg;
    QList<double> m_weights;
};

// One known load and what the scale read for it with the old factor.
struct CalibrationPoint {
    double massKg;
    double readingKg;
};

// The factor that makes the readings fit the masses best (least squares
// through zero: the tare set zero), or why none is sent: nothing read, a
// factor out of range, or a load that disagrees with it.
struct Fit {
    std::optional<double> factor;
    QString refusal;
    // The load that does not fit, by its place in the points; -1 for none.
    int misfit = -1;
};
Fit fitFactor(double oldFactor, double capacityKg, const QList<CalibrationPoint> &points);

// How far a load may miss its mass with the new factor: LoadAgreementShare
// of the mass plus the tolerance.
double loadAllowance(double massKg, double capacityKg);

// The factor as it is sent and asked about: 6 significant digits, "." as the
// point, which the controller reads in every locale ("1.25", "0.987654").
QString factorText(double factor);

// The factor read back is the one sent, to the digits that were sent.
bool sameFactor(double sent, double readBack);

// A weight within the tolerance of the mass it should read.
bool withinTolerance(double readingKg, double massKg, double capacityKg);

// "+0.012 kg" / "-1.5 kg": an error as the dialogue shows it, signed.
QString signedKg(double kg);
// "2.5 kg": a mass or reading as the dialogue shows it.
QString kg(double value);

} // namespace calibration
