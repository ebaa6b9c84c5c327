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
    m_silenceTimer.setObjectName(QStringLiteral("TimerCom"));
    m_pollTimer.setObjectName(QStringLiteral("StTimer"));
    setTiming({});
    connect(&m_probeTimer, &QTimer::timeout, this, &ConnectionCycle::tickProbe);
    connect(&m_silenceTimer, &QTimer::timeout, this, &ConnectionCycle::tickSilence);
    connect(&m_pollTimer, &QTimer::timeout, this, &ConnectionCycle::tickPoll);
    connect(&m_port, &platform::SerialControl::lost, this, &ConnectionCycle::resumeSearch);
    connect(&m_link, &devicelink::DeviceLink::commandSent, this, &ConnectionCycle::commandSent);
}

void ConnectionCycle::setTiming(const Timing &timing)
{
    m_timing = timing;
    m_probeTimer.setInterval(timing.probeMs);
    m_silenceTimer.setInterval(timing.silenceMs);
    m_pollTimer.setInterval(timing.pollTickMs);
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
    const auto settings = platform::LineSettings::forBaud(m_config.baud);
    if (!settings)
        return reportFailure({platform::SerialFailure::InvalidSettings,
                              tr("Invalid baud rate \"%1\"").arg(m_config.baud)});
    emit statusChanged(QStringLiteral("Searching for uc code..."), StatusTone::Wait, {});
    arm(m_silenceTimer);
    m_port.closeIfRemapped(); // the mapping now names another device: take that one
    const bool opening = !m_port.isOpen();
    if (opening ? !m_port.open(m_config.comPort, *settings) : !m_port.applySettings(*settings)) {
        reportFailure(m_port.lastFailure());
        if (opening)
            emit openFailed();
        return;
    }
    // No pause after the probe: the answer is handled whenever it comes.
    m_link.sendSequence({devicelink::Command{QStringLiteral("AT"), false}},
                        [this](const devicelink::SendResult &result) {
                            if (!result.sent)
                                reportFailure(result.failure);
                        });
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
    // It may be another controller now: asked again whether it reports its
    // status. An older one does not answer; its first poll ends the question.
    setStatusSupport(StatusSupport::Unknown);
    m_statusQuestion = StatusQuestion::Queued;
    // The probe goes without a pause; the question keeps the usual distance
    // from it.
    m_link.pauseAfterCommand();
    m_link.sendCommand(QStringLiteral("ST01?"));
}

void ConnectionCycle::statusAnswered()
{
    if (m_statusQuestion == StatusQuestion::None)
        return;
    m_statusQuestion = StatusQuestion::None;
    setStatusSupport(StatusSupport::Spoken);
}

void ConnectionCycle::commandSent(const QString &command)
{
    if (command == QLatin1String("ST01?") && m_statusQuestion == StatusQuestion::Queued) {
        m_statusQuestion = StatusQuestion::Asked;
    } else if (command == QLatin1String("PV01?")) {
        // A poll queued before the question does not count against it.
        if (m_statusQuestion == StatusQuestion::Asked) {
            m_statusQuestion = StatusQuestion::None;
            setStatusSupport(StatusSupport::NotSpoken);
        }
        emit pollSent();
    }
}

void ConnectionCycle::setStatusSupport(StatusSupport support)
{
    if (support == m_statusSupport)
        return;
    m_statusSupport = support;
    emit statusSupportChanged(support);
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
    const bool polls = m_pollTicks + 1 > m_config.sampleTime;
    emit statusChanged(
        QStringLiteral("STime:%1 STimer:%2").arg(m_config.sampleTime).arg(m_pollTicks),
        polls ? StatusTone::PollTick : StatusTone::Keep, {});
    if (!polls) {
        ++m_pollTicks;
        return;
    }
    // One poll waiting is enough: a line held up (a long sequence of the
    // user's) gets one poll when it frees, not one for every tick it missed.
    if (m_pollWaiting)
        return;
    m_pollTicks = 0;
    m_pollWaiting = true;
    // A poll that cannot go out has lost the port, and the port tells that
    // through lost(), which resumes the search: handled there alone.
    poll([this](const devicelink::SendResult &) { m_pollWaiting = false; });
}

void ConnectionCycle::poll(devicelink::DeviceLink::Done done)
{
    QList<devicelink::Command> sequence{{QStringLiteral("PV01?")}};
    if (m_statusSupport == StatusSupport::Spoken) {
        // A controller that reports its status takes a command while it still
        // answers the one before, so the status follows the weight at once:
        // both describe the same moment, a row is complete with the weight's
        // reply, and a poll costs one exchange, not two. The pause after the
        // pair keeps everything else at its distance.
        sequence.first().pauseAfter = false;
        sequence.append({QStringLiteral("ST01?")});
    }
    m_link.sendSequence(sequence, std::move(done));
}

void ConnectionCycle::reportFailure(const platform::PortFailure &failure)
{
    emit statusChanged(failureText(failure.number), StatusTone::Fault, failure.detail);
}

// The controller is out of reach: say why, let go of the port and search
// again, so it reconnects by itself once it is back.
void ConnectionCycle::resumeSearch(const platform::PortFailure &failure)
{
    const bool wasPolling = m_pollTimer.isActive();
    m_port.close();
    m_pollTimer.stop();
    m_link.dropCommands(failure);
    reportFailure(failure);
    arm(m_probeTimer);
    if (wasPolling)
        emit connectionLost();
}

} // namespace control
