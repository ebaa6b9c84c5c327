#pragma once

#include "publish/BrokerLink.h"
#include "publish/BrokerSettings.h"
#include "publish/DeliveryCounts.h"
#include "publish/Spool.h"
#include "record/WeightRow.h"

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <set>

namespace publish {

// Keeps each recorded row in the spool as it comes, then sends it from there
// to the MQTT broker in order, oldest first, QoS 1, at most MaxInFlight
// unacknowledged at once; what the broker acknowledged is marked delivered.
// While the broker cannot be reached, or refuses, the rows wait in the spool,
// and they go out once it can. Announces the scale (status, Home Assistant
// discovery) on each connection.
//
// Lives on the publishing thread (Publisher): the spool's writes, syncs and
// compaction never hold up polling.
class Delivery : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxInFlight = 32;

    // The settings file names the device and has the spool beside it.
    Delivery(const BrokerSettings &settings, const QString &iniPath);
    ~Delivery() override;

    // Takes the spool: its folder made, its lock taken, its file opened;
    // false with the reason when it cannot be used or another program
    // publishes from it. Quick: the records kept are read by readSpool().
    bool start(QString *error);
    // Reads the records kept from earlier runs, then starts connecting. Rows
    // added before it (queued behind it) are kept after those records.
    void readSpool();
    // Tries for up to flushMs to deliver what is waiting, says "offline" and
    // disconnects; what is left stays in the spool for the next start.
    void finish(int flushMs);
    void addRow(const record::WeightRow &row);
    // How long acknowledgements may wait before the mark is saved.
    void setMarkInterval(int ms) { m_markTimer.setInterval(ms); }
    // Where the counts for the metrics go; set before the thread starts.
    void setCounts(DeliveryCounts *counts) { m_counts = counts; }

signals:
    // Connected, or why not (problemChanged() says the same, just before).
    void statusChanged(const QString &text);
    void problemChanged(const QString &problem);
    // The spool has been read (or could not be): waiting records from earlier runs.
    void spoolRead(qsizetype waiting);

private:
    bool lockSpool(QString *error);
    void saveMark();
    void connected(quint64 connection);
    // Marks what the broker acknowledged as delivered, and sends more.
    void takeDelivered();
    void failed(const QString &reason);
    void sendMore();
    void setProblem(const QString &problem);
    // Why the broker cannot be reached; empty while it can.
    QString brokerProblem() const;
    void send(const QString &topic, const QByteArray &payload, bool retain, quint64 tag = 0);

    BrokerSettings m_settings;
    QString m_settingsName;
    QByteArray m_clientId;
    Spool m_spool;
    QLockFile m_spoolLock;
    std::set<quint64> m_acknowledged; // beyond the first gap
    std::unique_ptr<BrokerLink> m_link;
    QTimer m_markTimer;
    quint64 m_connection = 0;    // 0 while not connected
    quint64 m_sentUpTo = 0;      // the last sequence handed to this connection
    bool m_spoolRead = false;    // readSpool() read it: rows may be kept
    bool m_spoolTrouble = false; // full, or a write failed
    QString m_problem;
    QString m_lastFailure;
    DeliveryCounts *m_counts = nullptr;
};

} // namespace publish
