#pragma once

#include "session/LiveState.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <cstdint>

// Prometheus's text format 0.0.4: each family with its HELP and TYPE, every
// series labelled with the scale. Pure.
namespace web {

class MetricsText {
public:
    explicit MetricsText(const QString &scale) : m_scale(scale) {}

    using Labels = QList<QPair<QByteArray, QString>>;
    // A family and its samples; a family without samples is left out.
    void add(const QByteArray &name, const QByteArray &type, const QByteArray &help,
             const QList<QPair<Labels, double>> &samples);
    void add(const QByteArray &name, const QByteArray &type, const QByteArray &help, double value)
    {
        add(name, type, help, {{{}, value}});
    }
    const QByteArray &text() const { return m_text; }

    // "\\", "\"" and a line break escaped, as label values need them.
    static QByteArray escapeLabel(const QString &value);
    static QByteArray number(double value);

private:
    QString m_scale;
    QByteArray m_text;
};

// What /metrics shows besides the scale's own state.
struct ServedCounts {
    QMap<int, std::uint64_t> httpResponses; // status -> count
    std::uint64_t weighings = 0;
    // Each of another face's counters: name, type, help, samples.
    struct Family {
        QByteArray name;
        QByteArray type;
        QByteArray help;
        QList<QPair<MetricsText::Labels, double>> samples;
    };
    QList<Family> others;
};

QByteArray metricsText(const session::Reading &reading, const QString &scale,
                       const ServedCounts &counts);

} // namespace web
