#include "session/ScaleSession.h"

#include "config/ConfigFile.h"
#include "link/ReplyTable.h"
#include "platform/ProgramLocation.h"
#include "platform/SystemRules.h"
#include "text/NumberText.h"

namespace session {

namespace {

// A weight older than this many poll periods is no longer a reading.
constexpr int StaleAfterPolls = 3;

} // namespace

ScaleSession::ScaleSession(QObject *parent) : QObject(parent)
{
    m_deviceName = QStringLiteral("Kivora: ") + platform::ProgramLocation::current().baseName;
    m_freshness.setSingleShot(true);
    connect(&m_freshness, &QTimer::timeout, this, &ScaleSession::markStale);
    connect(&m_link, &devicelink::DeviceLink::lineReceived, this, &ScaleSession::handleDeviceLine);
    connect(&m_cycle, &control::ConnectionCycle::statusChanged, this, &ScaleSession::statusChanged);
    connect(&m_cycle, &control::ConnectionCycle::connectionLost, this, [this] {
        markStale();
        setState(State::Lost);
    });
    connect(&m_cycle, &control::ConnectionCycle::pollSent, this,
            [this] { m_pollUnanswered = true; });
    connect(this, &ScaleSession::rowReceived, &m_recorder, &record::Recorder::addRow);
    connect(&m_cycle, &control::ConnectionCycle::openFailed, &m_deviceScan,
            &platform::SerialDeviceScan::start);
    connect(&m_deviceScan, &platform::SerialDeviceScan::finished, this,
            [this](const QList<platform::SerialDevice> &devices) {
                emit serialDevicesListed(platform::describeSerialDevices(devices));
            });
}

ScaleSession::~ScaleSession()
{
    m_cycle.stopAll();
    m_link.clear();
}

void ScaleSession::startSearch()
{
    loadConfig();
    setState(State::Searching);
    m_cycle.startSearch();
}

void ScaleSession::loadConfig()
{
    m_iniPath = config::iniPath();
    const auto loaded = config::readConfigFile(config::iniReadPath());
    m_config = loaded.value_or(config::Config());
    // A port number or line settings the port would refuse: the defaults.
    if (!configUsable())
        m_config = config::Config();
    emit configApplied(m_config);
}

bool ScaleSession::configUsable() const
{
    return platform::isValidPortNumber(m_config.comPort) &&
           platform::LineSettings::forBaud(m_config.baud).has_value();
}

bool ScaleSession::saveConfig(const SettingsInput &input)
{
    // Everything is converted before anything changes: a field that does not
    // convert leaves the port, the file and the panel as they are.
    const auto next = configFromInput(input);
    if (!next)
        return false;
    m_link.whenSent([this, next = *next] { writeAndRestart(next); });
    return true;
}

void ScaleSession::writeAndRestart(const config::Config &next)
{
    QString reason;
    if (!config::writeConfigFile(m_iniPath, next, &reason)) {
        emit saveFinished(false, reason);
        return;
    }
    m_cycle.stopPolling();
    markStale();
    // Reopening a port resets a board that resets on DTR (an Uno): the port
    // is let go only when it is another port or another speed now.
    if (m_port.isOpen() && (next.comPort != m_config.comPort || next.baud != m_config.baud)) {
        m_port.close();
        m_link.dropCommands({platform::SerialFailure::PortNotOpen, tr("The port was closed")});
    }
    m_config = next;
    startSearch();
    emit saveFinished(true, {});
}

void ScaleSession::stopPolling()
{
    m_cycle.stopPolling();
    markStale();
}

void ScaleSession::sendUserCommands(const QStringList &commands)
{
    if (m_exclusive)
        return; // a calibration has the controller to itself
    m_link.sendSequence(commands, [this](const devicelink::SendResult &result) {
        if (!result.sent)
            m_cycle.reportFailure(result.failure);
    });
}

void ScaleSession::tare()
{
    sendUserCommands({QStringLiteral("TARE")});
}

void ScaleSession::readSetValues()
{
    QStringList commands;
    for (int n = 1; n <= 6; ++n)
        commands << QStringLiteral("SV0%1?").arg(n);
    sendUserCommands(commands);
}

bool ScaleSession::sendSetValues(const std::array<QString, 7> &fields)
{
    // Read in the user's format, sent in the controller's: "." as the point,
    // no grouping. Nothing goes out unless all six are numbers.
    const auto sensorType = text::toInteger(fields[1]);
    if (!sensorType)
        return false;
    QStringList commands{QStringLiteral("SV01=") + text::integerAsText(*sensorType)};
    for (int n = 2; n <= 6; ++n) {
        const auto value = text::toReal(fields[size_t(n)]);
        if (!value)
            return false;
        commands << QStringLiteral("SV0%1=").arg(n) + text::realAsPlainText(*value);
    }
    sendUserCommands(commands);
    return true;
}

void ScaleSession::sendSetValue(int index, double value)
{
    const QString name = QStringLiteral("SV0%1").arg(index);
    const QString shown =
        index == 1 ? text::integerAsText(int(value)) : text::realAsPlainText(float(value));
    sendUserCommands({name + QLatin1Char('=') + shown, name + QLatin1Char('?')});
}

void ScaleSession::beginExclusive()
{
    m_exclusive = true;
    m_cycle.holdPolling(true);
}

void ScaleSession::endExclusive()
{
    m_exclusive = false;
    m_cycle.holdPolling(false);
}

void ScaleSession::poll(devicelink::DeviceLink::Done done)
{
    m_cycle.poll(std::move(done));
}

void ScaleSession::sendCommands(const QStringList &commands, devicelink::DeviceLink::Done done)
{
    m_link.sendSequence(commands, std::move(done));
}

void ScaleSession::shutdown()
{
    m_port.close();
    // Nothing may tick or be sent once the program is going.
    m_cycle.stopAll();
    m_link.clear();
    m_freshness.stop();
    m_recorder.stop();
}

void ScaleSession::handleDeviceLine(const QString &line)
{
    m_cycle.lineReceived();
    const bool answersPoll = std::exchange(m_pollUnanswered, false);
    const auto reply = devicelink::parseValueReply(line);
    // A poll answered by anything but a weight is the controller reporting
    // a fault: the weight shown is not a reading any more.
    const bool fault = answersPoll && !reply && line != QLatin1String("OK");
    emit statusChanged(QStringLiteral("COM:") + text::integerAsText(m_config.comPort) +
                           QStringLiteral(" Baud:") + m_config.baud +
                           QStringLiteral(" COM data: ") + line,
                       fault ? control::StatusTone::Fault : control::StatusTone::Data, {});
    if (line == QLatin1String("OK")) {
        emit controllerFound();
        m_cycle.controllerFound();
        setState(State::Connected);
        emit statusChanged(QStringLiteral("Found: ") + line, control::StatusTone::Found, {});
    }
    if (fault) {
        markStale();
        setState(State::Fault);
        emit faultReported(line);
        emit rowReceived({QDateTime::currentDateTime(), std::nullopt, line});
        return;
    }
    if (!reply) {
        if (line != QLatin1String("OK"))
            emit messageReceived(line);
        return;
    }
    if (reply->target == devicelink::ValueReply::Weight) {
        if (m_state == State::Fault)
            setState(State::Connected);
        m_weightLive = true;
        m_freshness.start(StaleAfterPolls * control::pollPeriodMs(m_config.sampleTime));
        emit weightReceived(reply->shown);
        const std::optional<double> weight =
            reply->hasNumber ? std::optional<double>(reply->value) : std::nullopt;
        emit rowReceived({QDateTime::currentDateTime(), weight, line});
    } else {
        const int index = reply->target - devicelink::ValueReply::SetValue1 + 1;
        emit setValueReceived(index, reply->shown);
        if (reply->hasNumber)
            emit setValueRead(index, reply->value);
    }
}

void ScaleSession::markStale()
{
    m_freshness.stop();
    if (!m_weightLive)
        return;
    m_weightLive = false;
    emit weightStale();
}

void ScaleSession::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

} // namespace session
