#include "publish/Delivery.h"

#include "platform/BackgroundThread.h"
#include "platform/FileSafety.h"
#include "publish/Messages.h"
#include "text/NumberText.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <utility>

namespace publish {

Delivery::Delivery(const BrokerSettings &settings, const QString &iniPath)
    : m_settings(settings), m_settingsName(QFileInfo(iniPath).completeBaseName()),
      m_spool(Spool::pathBeside(iniPath)),
      m_spoolLock(Spool::pathBeside(iniPath) + QStringLiteral(".lock")), m_markTimer(this)
{
    if (m_settings.topicPrefix.isEmpty())
        m_settings.topicPrefix = defaultTopicPrefix(m_settingsName);
    m_clientId = clientId(QSysInfo::machineHostName(), QFileInfo(iniPath).absoluteFilePath());
    // The mark is synced to the disk every 10 s at most: a kill before it only
    // sends the weights of those seconds twice, and each save costs two fsyncs,
    // which at every few weights was most of what publishing cost.
    m_markTimer.setSingleShot(true);
    m_markTimer.setInterval(10000);
    connect(&m_markTimer, &QTimer::timeout, this, [this] {
        takeDelivered();
        saveMark();
    });
}

Delivery::~Delivery()
{
    m_link.reset();
}

// The folder and the lock first: two programs appending to one spool would
// interleave their weights.
bool Delivery::lockSpool(QString *error)
{
    const QString folder = QFileInfo(m_spool.path()).absolutePath();
    QString reason;
    if (!platform::makePrivateFolder(folder, &reason)) {
        *error = QStringLiteral("Cannot make the folder %1 for the broker's spool: %2.")
                     .arg(text::shownPath(folder), reason);
        return false;
    }
    if (m_spoolLock.tryLock(0))
        return true;
    if (m_spoolLock.error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host, application;
        m_spoolLock.getLockInfo(&pid, &host, &application);
        *error = QStringLiteral("Another program (process %1) publishes from %2.")
                     .arg(pid)
                     .arg(text::shownPath(m_spool.path()));
        return false;
    }
    // QLockFile keeps the system's reason to itself: opening the file says it.
    const QString lockPath = m_spoolLock.fileName();
    const bool existed = QFileInfo::exists(lockPath);
    QFile probe(lockPath);
    if (probe.open(QIODevice::ReadWrite)) {
        reason = QStringLiteral("the lock file could be opened only on a second try");
        probe.close();
        if (!existed)
            probe.remove();
    } else {
        reason = probe.errorString();
    }
    *error = QStringLiteral("Cannot lock %1: %2.").arg(text::shownPath(lockPath), reason);
    return false;
}

bool Delivery::start(QString *error)
{
    return lockSpool(error) && m_spool.openFile(error);
}

void Delivery::readSpool()
{
    // Megabytes to read while polling goes on: they give way to it.
    QString error;
    bool read = false;
    platform::runBehindPolling([&] { read = m_spool.readKept(&error); });
    if (!read) {
        // Nothing is kept and nothing sent: the weights would go out of order.
        m_spoolTrouble = true;
        setProblem(QStringLiteral("cannot keep weights for the broker in %1: %2")
                       .arg(text::shownPath(m_spool.path()), m_spool.errorString()));
        emit spoolRead(0);
        return;
    }
    m_spoolRead = true;
    emit spoolRead(m_spool.pending());
    // The link's thread hands each piece of news to this object's thread.
    BrokerLink::Handlers handlers;
    handlers.connected = [this](quint64 connection) {
        QMetaObject::invokeMethod(
            this, [this, connection] { connected(connection); }, Qt::QueuedConnection);
    };
    handlers.deliveredWaiting = [this] {
        QMetaObject::invokeMethod(this, &Delivery::takeDelivered, Qt::QueuedConnection);
    };
    handlers.failed = [this](const QString &reason) {
        QMetaObject::invokeMethod(
            this, [this, reason] { failed(reason); }, Qt::QueuedConnection);
    };
    m_link = std::make_unique<BrokerLink>(m_settings, m_clientId,
                                          statusTopic(m_settings.topicPrefix).toUtf8(),
                                          QByteArrayLiteral("offline"), std::move(handlers));
    m_link->start();
}

void Delivery::addRow(const record::WeightRow &row)
{
    if (!m_spoolRead)
        return; // the spool could not be read: its problem is shown
    // Acknowledgements the link read without announcing them are taken with
    // each weight, and by the mark's timer when no weight follows.
    takeDelivered();
    switch (m_spool.append(weightMessage(row))) {
    case Spool::Added::Kept:
        if (m_counts)
            m_counts->spoolBytes = m_spool.fileSize();
        // The spool's trouble is over; the broker's, if any, shows again.
        if (std::exchange(m_spoolTrouble, false))
            setProblem(brokerProblem());
        break;
    case Spool::Added::Full:
        if (!m_spoolTrouble)
            setProblem(QStringLiteral("the spool for the broker is full (%1 MB in %2); newer "
                                      "weights are not kept for the broker until it takes the "
                                      "older ones")
                           .arg(m_spool.fileSize() / (1024 * 1024))
                           .arg(text::shownPath(m_spool.path())));
        m_spoolTrouble = true;
        return;
    case Spool::Added::Failed:
        setProblem(QStringLiteral("cannot keep weights for the broker in %1: %2")
                       .arg(text::shownPath(m_spool.path()), m_spool.errorString()));
        m_spoolTrouble = true;
        return;
    }
    sendMore();
}

void Delivery::connected(quint64 connection)
{
    m_connection = connection;
    m_lastFailure.clear();
    // What was in flight on an earlier connection goes again, in order.
    m_sentUpTo = m_spool.delivered();
    send(statusTopic(m_settings.topicPrefix), QByteArrayLiteral("online"), true);
    send(discoveryTopic(m_settings.topicPrefix),
         discoveryMessage(m_settings.topicPrefix, m_settingsName), true);
    setProblem({});
    emit statusChanged(QStringLiteral("publishing to %1 under %2/")
                           .arg(brokerAddress(m_settings), m_settings.topicPrefix));
    sendMore();
}

void Delivery::takeDelivered()
{
    if (!m_link)
        return;
    const std::vector<quint64> sequences = m_link->takeDelivered();
    if (sequences.empty())
        return;
    // Delivered up to the first weight not yet acknowledged: one lost with
    // a connection is sent again, and all after it.
    for (quint64 sequence : sequences) {
        if (sequence > m_spool.delivered())
            m_acknowledged.insert(sequence);
    }
    while (!m_acknowledged.empty() && *m_acknowledged.begin() == m_spool.firstPending()) {
        m_spool.setDelivered(*m_acknowledged.begin());
        m_acknowledged.erase(m_acknowledged.begin());
        if (m_counts)
            ++m_counts->delivered;
    }
    if (m_counts)
        m_counts->spoolBytes = m_spool.fileSize();
    if (!m_markTimer.isActive())
        m_markTimer.start();
    sendMore();
}

void Delivery::saveMark()
{
    m_spool.saveMark();
    // Again later while acknowledgements are still to come (the link reads a
    // few in flight only when it next wakes) or the mark could not be saved.
    if (m_sentUpTo > m_spool.delivered() || !m_spool.markSaved())
        m_markTimer.start();
}

void Delivery::failed(const QString &reason)
{
    m_connection = 0;
    if (reason != m_lastFailure) {
        m_lastFailure = reason;
        setProblem(brokerProblem());
    }
}

QString Delivery::brokerProblem() const
{
    if (m_connection != 0 || m_lastFailure.isEmpty())
        return {};
    return QStringLiteral("cannot publish to %1: %2; weights are kept and sent once it can be "
                          "reached")
        .arg(brokerAddress(m_settings), m_lastFailure);
}

void Delivery::sendMore()
{
    if (m_connection == 0)
        return;
    const auto unacknowledged = qsizetype(m_sentUpTo - m_spool.delivered());
    if (unacknowledged >= MaxInFlight)
        return;
    const QString topic = weightTopic(m_settings.topicPrefix);
    for (const Spool::Record &record :
         m_spool.after(m_sentUpTo, int(MaxInFlight - unacknowledged))) {
        send(topic, record.payload, false, record.sequence);
        m_sentUpTo = record.sequence;
    }
    if (m_sentUpTo > m_spool.delivered() && !m_markTimer.isActive())
        m_markTimer.start();
}

void Delivery::send(const QString &topic, const QByteArray &payload, bool retain, quint64 tag)
{
    m_link->publish(m_connection, {tag, topic.toUtf8(), payload, retain});
}

void Delivery::setProblem(const QString &problem)
{
    if (problem == m_problem)
        return;
    m_problem = problem;
    // First, so a listener to both knows the status that follows is a problem.
    emit problemChanged(problem);
    if (!problem.isEmpty())
        emit statusChanged(problem);
}

void Delivery::finish(int flushMs)
{
    if (!m_link)
        return;
    m_link->hurry();
    const QDeadlineTimer deadline(flushMs);
    QEventLoop loop;
    QTimer tick;
    connect(&tick, &QTimer::timeout, &loop, [&] {
        takeDelivered();
        if (m_connection == 0 || m_spool.pending() == 0 || deadline.hasExpired())
            loop.quit();
    });
    tick.start(20);
    if (m_connection != 0 && m_spool.pending() > 0)
        loop.exec();
    if (m_connection != 0)
        send(statusTopic(m_settings.topicPrefix), QByteArrayLiteral("offline"), true);
    m_link->finish(m_connection != 0 ? int(std::max<qint64>(deadline.remainingTime(), 300)) : 0);
    m_connection = 0;
    // Acknowledgements that came while the link finished.
    takeDelivered();
    m_link.reset();
    m_markTimer.stop();
    m_spool.saveMark();
}

} // namespace publish
