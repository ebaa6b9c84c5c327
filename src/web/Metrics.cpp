/*
 * Produces the /metrics text. metricsText passes each reading field and counter to a MetricsText,
 * whose add writes a family's HELP and TYPE lines and then one line per sample. Each sample
 * carries the scale label first, then its own labels. Weight, stability and age are added only
 * when the reading has them, so a missing value drops the family instead of reporting zero.
 * Families appear in the order of the add calls.
 */
#include "web/Metrics.h"

#include "web/Json.h"

#include <QLocale>
#include <cmath>

namespace web {

QByteArray MetricsText::escapeLabel(const QString &value)
{
    QByteArray escaped;
    // Escaping works on UTF-8 bytes. The escaped characters are single bytes, so multi-byte
    // characters pass unchanged: a"b becomes a\"b.
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

QByteArray MetricsText::number(double value)
{
    // The text format spells these values NaN, +Inf and -Inf.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // The shortest text that reads back as the same double: 0.4, not 0.40000000000000002.
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toLatin1();
}

void MetricsText::add(const QByteArray &name, const QByteArray &type, const QByteArray &help,
                      const QList<QPair<Labels, double>> &samples)
{
    // An empty family loses its HELP and TYPE lines too, so no HTTP responses yet means no
    // kivora_http_requests_total at all.
    if (samples.isEmpty())
        return;
    m_text += "# HELP " + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    for (const auto &[labels, value] : samples) {
        // For scale "A", label code=200 and value 3, the line is
        // kivora_http_requests_total{scale="A",code="200"} 3. Only label values are escaped, not
        // label names.
        m_text += name + "{scale=\"" + escapeLabel(m_scale) + '"';
        for (const auto &[label, labelValue] : labels)
            m_text += ',' + label + "=\"" + escapeLabel(labelValue) + '"';
        m_text += "} " + number(value) + '\n';
    }
}

QByteArray metricsText(const session::Reading &reading, const QString &scale,
                       const ServedCounts &counts)
{
    MetricsText metrics(scale);
    if (reading.weight)
        metrics.add("kivora_weight_kilograms", "gauge",
                    "The latest weight the controller reported.", *reading.weight);
    metrics.add("kivora_connected", "gauge", "1 while a controller is being polled.",
                reading.connected ? 1 : 0);
    if (reading.status.known)
        metrics.add("kivora_stable", "gauge", "1 while the controller reports the scale stable.",
                    reading.status.stable ? 1 : 0);
    if (reading.weightAgeMs >= 0)
        metrics.add("kivora_weight_age_seconds", "gauge", "Time since the latest weight.",
                    double(reading.weightAgeMs) / 1000);
    // This uses the same test as /healthz, so the gauge and the health answer agree.
    metrics.add("kivora_weight_fresh", "gauge",
                "1 while the weight is fresh (what /healthz answers 200 for).",
                staleReason(reading).isEmpty() ? 1 : 0);
    metrics.add("kivora_weight_replies_total", "counter", "Polls answered with a weight.",
                double(reading.weightReplies));
    metrics.add("kivora_fault_replies_total", "counter",
                "Polls answered with a fault or a reply without a number.",
                double(reading.faultReplies));
    metrics.add("kivora_weighings_total", "counter",
                "Weighings: stable loads, one per load put on the scale.",
                double(counts.weighings));
    metrics.add("kivora_tares_total", "counter", "Tares sent to the controller.",
                double(reading.tares));
    QList<QPair<MetricsText::Labels, double>> responses;
    // There is one sample per status code, labelled with that code.
    for (auto it = counts.httpResponses.begin(); it != counts.httpResponses.end(); ++it)
        responses.append({{{"code", QString::number(it.key())}}, double(it.value())});
    metrics.add("kivora_http_requests_total", "counter", "HTTP requests answered, by status.",
                responses);
    // Other faces' families follow the scale's own, in the order they were appended.
    for (const ServedCounts::Family &family : counts.others)
        metrics.add(family.name, family.type, family.help, family.samples);
    return metrics.text();
}

} // namespace web
