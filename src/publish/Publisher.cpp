#include "publish/Publisher.h"

#include "publish/Delivery.h"
#include "publish/LibMosquitto.h"

namespace publish {

Publisher::Publisher(const BrokerSettings &settings, const QString &iniPath, QObject *parent)
    : QObject(parent), m_delivery(new Delivery(settings, iniPath))
{
    m_thread.setObjectName(QStringLiteral("publishing"));
    m_delivery->setCounts(&m_counts);
    m_delivery->moveToThread(&m_thread);
    connect(m_delivery, &Delivery::statusChanged, this, &Publisher::statusChanged);
    connect(m_delivery, &Delivery::problemChanged, this, &Publisher::problemChanged);
    connect(m_delivery, &Delivery::spoolRead, this, &Publisher::spoolRead, Qt::DirectConnection);
    m_thread.start();
}

Publisher::~Publisher()
{
    finish(0);
}

bool Publisher::start(QString *error)
{
    // libmosquitto is loaded only by a program that publishes.
    if (!loadLibMosquitto(error))
        return false;
    bool started = false;
    QMetaObject::invokeMethod(
        m_delivery, [&] { started = m_delivery->start(error); }, Qt::BlockingQueuedConnection);
    // A full spool takes a while to read: the caller polls and draws
    // meanwhile, and the rows it adds are queued behind the reading.
    if (started)
        QMetaObject::invokeMethod(m_delivery, &Delivery::readSpool, Qt::QueuedConnection);
    return started;
}

void Publisher::setMarkInterval(int ms)
{
    QMetaObject::invokeMethod(
        m_delivery, [this, ms] { m_delivery->setMarkInterval(ms); }, Qt::BlockingQueuedConnection);
}

void Publisher::addRow(const record::WeightRow &row)
{
    if (!m_delivery)
        return;
    QMetaObject::invokeMethod(
        m_delivery, [delivery = m_delivery, row] { delivery->addRow(row); }, Qt::QueuedConnection);
}

void Publisher::finish(int flushMs)
{
    if (!m_delivery)
        return;
    QMetaObject::invokeMethod(
        m_delivery, [delivery = m_delivery, flushMs] { delivery->finish(flushMs); },
        Qt::BlockingQueuedConnection);
    // Deleted on its own thread, which its timers belong to, as that ends.
    m_delivery->deleteLater();
    m_delivery = nullptr;
    m_thread.quit();
    m_thread.wait();
}

} // namespace publish
