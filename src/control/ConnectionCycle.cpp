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
    m_probeTimer.setObjectName(QStringLiteral("Timer1"));
    m_probeTimer.setInterval(2500);
    m_silenceTimer.setObjectName(QStringLiteral("TimerCom"));
    m_silenceTimer.setInterval(5000);
    m_pollTimer.setObjectName(QStringLiteral("StTimer"));
    m_pollTimer.setInterval(500);
    connect(&m_probeTimer, &QTimer::timeout, this, &ConnectionCycle::tickProbe);
    connect(&m_silenceTimer, &QTimer::timeout, this, &ConnectionCycle::tickSilence);
    connect(&m_pollTimer, &QTimer::timeout, this, &ConnectionCycle::tickPoll);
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

void ConnectionCycle::startSearch()
{
    emit statusChanged(QStringLiteral("wait..."), StatusTone::Wait, {});
    arm(m_probeTimer);
}

void ConnectionCycle::initAndProbe()
{
    if (!m_port.setSettings(m_config.baud + QStringLiteral(",n,8,1")) || !m_port.setHandshaking(0))
        return reportFailure(m_port.lastFailure().number, m_port.lastFailure().detail);
    emit statusChanged(QStringLiteral("Searching for uc code..."), StatusTone::Wait, {});
    arm(m_silenceTimer);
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
    m_silenceTimer.stop();
}

void ConnectionCycle::controllerFound()
{
    m_probeTimer.stop();
    m_pollTicks = m_config.sampleTime - 1; // the first poll comes on the second tick
    arm(m_pollTimer);
}

void ConnectionCycle::stopPolling()
{
    m_pollTimer.stop();
}

void ConnectionCycle::stopAll()
{
    m_probeTimer.stop();
    m_silenceTimer.stop();
    m_pollTimer.stop();
}

void ConnectionCycle::tickProbe()
{
    initAndProbe();
}

void ConnectionCycle::tickSilence()
{
    m_silenceTimer.stop();
    emit statusChanged(QStringLiteral("No response!"), StatusTone::Fault, {});
}

void ConnectionCycle::tickPoll()
{
    if (m_pollingHeld)
        return;
    emit statusChanged(
        QStringLiteral("STime:%1 STimer:%2").arg(m_config.sampleTime).arg(m_pollTicks),
        StatusTone::Keep, {});
    if (++m_pollTicks <= m_config.sampleTime)
        return;
    m_pollTicks = 0;
    m_link.sendCommand(QStringLiteral("PV01?"), [this](bool sent) {
        if (sent)
            emit pollSent();
        else
            resumeSearch(m_port.lastFailure().number, m_port.lastFailure().detail);
    });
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
    m_link.dropCommands();
    m_pollTimer.stop();
    reportFailure(number, detail);
    arm(m_probeTimer);
    emit connectionLost();
}

} // namespace control
