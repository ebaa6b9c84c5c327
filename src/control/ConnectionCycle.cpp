#include "control/ConnectionCycle.h"

#include "config/Config.h"
#include "link/DeviceLink.h"
#include "platform/SerialControl.h"

namespace control {

namespace {

// Arming a timer that already runs keeps its countdown (QTimer::start() would
// restart it). The 5 s silence report depends on this.
void arm(QTimer &timer)
{
    if (!timer.isActive())
        timer.start();
}

} // namespace

ConnectionCycle::ConnectionCycle(platform::SerialControl &port, devicelink::DeviceLink &link,
                                 const config::Config &config, QObject *parent)
    : QObject(parent), m_port(port), m_link(link), m_config(config)
{
    Timer1.setInterval(2500);
    TimerCom.setInterval(5000);
    StTimer.setInterval(500);
    connect(&Timer1, &QTimer::timeout, this, &ConnectionCycle::tickTimer1);
    connect(&TimerCom, &QTimer::timeout, this, &ConnectionCycle::tickTimerCom);
    connect(&StTimer, &QTimer::timeout, this, &ConnectionCycle::tickStTimer);
    connect(&m_port, &platform::SerialControl::portLost, this, &ConnectionCycle::resumeSearch);
}

QString ConnectionCycle::failureText(int number)
{
    switch (number) {
    case platform::SerialFailure::InvalidPort:
        return QStringLiteral("Invalid Port Number!");
    case platform::SerialFailure::PortInUse:
        return QStringLiteral("Port already open!");
    default:
        return QStringLiteral("COM Port comm-error! ") + QString::number(number);
    }
}

void ConnectionCycle::StartSearch()
{
    emit statusChanged(QStringLiteral("wait..."), StatusTone::Wait, {});
    arm(Timer1);
}

void ConnectionCycle::InitAndProbe()
{
    if (!m_port.setSettings(m_config.Baud + QStringLiteral(",n,8,1")) || !m_port.setHandshaking(0))
        return reportFailure(m_port.lastFailure().number, m_port.lastFailure().detail);
    emit statusChanged(QStringLiteral("Searching for uc code..."), StatusTone::Wait, {});
    arm(TimerCom);
    m_port.closeIfRemapped(); // the mapping now names another device: take that one
    const bool ok = (m_port.portOpen() || m_port.setPortOpen(true)) && m_port.setDTREnable(false) &&
                    m_port.setRTSEnable(false);
    if (!ok)
        return reportFailure(m_port.lastFailure().number, m_port.lastFailure().detail);
    m_port.setRThreshold(1);
    m_port.setInputLen(1);
    // No pause after the probe: the answer is handled whenever it comes.
    if (!m_port.setOutput(QByteArrayLiteral("AT\r")))
        reportFailure(m_port.lastFailure().number, m_port.lastFailure().detail);
}

void ConnectionCycle::lineReceived()
{
    TimerCom.stop();
}

void ConnectionCycle::controllerFound()
{
    Timer1.stop();
    m_sTimer = m_config.STime - 1; // the first poll comes on the second tick
    arm(StTimer);
}

void ConnectionCycle::stopPolling()
{
    StTimer.stop();
}

void ConnectionCycle::stopAll()
{
    Timer1.stop();
    TimerCom.stop();
    StTimer.stop();
}

void ConnectionCycle::tickTimer1()
{
    InitAndProbe();
}

void ConnectionCycle::tickTimerCom()
{
    TimerCom.stop();
    emit statusChanged(QStringLiteral("No response!"), StatusTone::Fault, {});
}

void ConnectionCycle::tickStTimer()
{
    emit statusChanged(QStringLiteral("STime:%1 STimer:%2").arg(m_config.STime).arg(m_sTimer),
                       StatusTone::Keep, {});
    ++m_sTimer;
    if (m_sTimer <= m_config.STime)
        return;
    emit busyChanged(true);
    const bool sent = m_link.SendCommand(QStringLiteral("PV01?"));
    emit busyChanged(false);
    m_sTimer = 0;
    if (!sent)
        resumeSearch(m_port.lastFailure().number, m_port.lastFailure().detail);
}

void ConnectionCycle::reportFailure(int number, const QString &detail)
{
    emit statusChanged(failureText(number), StatusTone::Fault, detail);
}

// The controller is out of reach while polling: say why, let go of the port
// and search again, so it reconnects by itself once it is back.
void ConnectionCycle::resumeSearch(int number, const QString &detail)
{
    if (m_port.portOpen())
        m_port.setPortOpen(false);
    StTimer.stop();
    reportFailure(number, detail);
    arm(Timer1);
}

} // namespace control
