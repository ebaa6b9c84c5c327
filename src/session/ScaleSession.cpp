#include "session/ScaleSession.h"

#include "config/ConfigFile.h"
#include "link/ReplyTable.h"
#include "platform/ProgramLocation.h"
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
    const auto loaded = config::readConfigFile(m_iniPath);
    m_config = loaded.value_or(config::Config());
    if (!applyConfig()) {
        // The port refused the file's port number or line settings.
        m_config = config::Config();
        applyConfig();
    }
    emit configApplied(m_config);
}

bool ScaleSession::applyConfig()
{
    return m_port.setCommPort(m_config.comPort) &&
           m_port.setSettings(m_config.baud + QStringLiteral(",N,8,1"));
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
    if (m_port.portOpen())
        m_port.setPortOpen(false);
    // Polling needs the port that was just closed; the search finds it again.
    m_link.dropCommands();
    m_cycle.stopPolling();
    markStale();
    m_config = next;
    startSearch();
    emit saveFinished(true, {});
}

void ScaleSession::stopPolling()
{
    m_cycle.stopPolling();
    markStale();
}

void ScaleSession::tare()
{
    if (m_exclusive)
        return;
    // With the port closed there is nothing to tare; the send simply fails.
    m_link.sendCommand(QStringLiteral("TARE"));
}

void ScaleSession::readSetValues()
{
    if (m_exclusive)
        return;
    // A closed port sends nothing; there is nothing to read then.
    QStringList commands;
    for (int n = 1; n <= 6; ++n)
        commands << QStringLiteral("SV0%1?").arg(n);
    m_link.sendSequence(commands);
}

bool ScaleSession::sendSetValues(const std::array<QString, 7> &fields)
{
    const auto sensorType = text::toInteger(fields[1]);
    const auto calibration = text::toReal(fields[2]);
    if (!sensorType || !calibration)
        return false;
    if (m_exclusive)
        return true;
    const QStringList commands = {
        QStringLiteral("SV01=") + text::integerAsText(*sensorType),
        QStringLiteral("SV02=") + text::realAsText(*calibration),
        QStringLiteral("SV03=") + fields[3],
        QStringLiteral("SV04=") + fields[4],
        QStringLiteral("SV05=") + fields[5],
        QStringLiteral("SV06=") + fields[6],
    };
    m_link.sendSequence(commands, [this](bool sent) {
        if (!sent)
            emit sendFailed();
    });
    return true;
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
    m_link.sendCommand(QStringLiteral("PV01?"), [this, done = std::move(done)](bool sent) {
        if (sent)
            m_pollUnanswered = true;
        if (done)
            done(sent);
    });
}

void ScaleSession::sendCommands(const QStringList &commands, devicelink::DeviceLink::Done done)
{
    m_link.sendSequence(commands, std::move(done));
}

void ScaleSession::shutdown()
{
    if (m_port.portOpen())
        m_port.setPortOpen(false);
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
