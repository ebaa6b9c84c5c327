#pragma once

#include "publish/BrokerSettings.h"
#include "publish/DeliveryCounts.h"
#include "record/WeightRow.h"

#include <QObject>
#include <QString>
#include <QThread>

namespace publish {

class Delivery;

// Publishes the recorded rows to an MQTT broker (Delivery says how) from a
// thread of its own: taking a row costs the caller, which polls and draws,
// no more than handing it over, whatever the spool's disk does meanwhile.
class Publisher : public QObject {
    Q_OBJECT
public:
    // The settings file names the device and has the spool beside it.
    Publisher(const BrokerSettings &settings, const QString &iniPath, QObject *parent = nullptr);
    ~Publisher() override;

    // Opens the spool and starts connecting; false with the reason when the
    // spool cannot be used or another program publishes from it.
    bool start(QString *error);
    // Tries for up to flushMs to deliver what is waiting, says "offline" and
    // disconnects; what is left stays in the spool for the next start.
    void finish(int flushMs = 2000);
    // How long acknowledgements may wait before the mark is saved (10 s).
    void setMarkInterval(int ms);
    // For the metrics; read from any thread.
    const DeliveryCounts &counts() const { return m_counts; }

public slots:
    void addRow(const record::WeightRow &row);

signals:
    // Connected, or why not (problemChanged() says the same).
    void statusChanged(const QString &text);
    void problemChanged(const QString &problem);

private:
    DeliveryCounts m_counts;
    QThread m_thread;
    Delivery *m_delivery; // lives on m_thread; null once finished
};

} // namespace publish
