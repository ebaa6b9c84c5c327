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

    // Takes the spool (its folder, its lock, its file) and returns; false
    // with the reason when it cannot be used or another program publishes
    // from it. The records kept from earlier runs are then read on the
    // publishing thread (spoolRead() says when) and connecting starts; rows
    // added meanwhile wait for it and are kept after those records, in order.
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
    // Connected, or why not (problemChanged() says the same, just before).
    void statusChanged(const QString &text);
    void problemChanged(const QString &problem);
    // The spool has been read: how many records from earlier runs wait.
    // Emitted on the publishing thread (a receiver on another thread gets it
    // queued, as usual).
    void spoolRead(qsizetype waiting);

private:
    DeliveryCounts m_counts;
    QThread m_thread;
    Delivery *m_delivery; // lives on m_thread; null once finished
};

} // namespace publish
