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
    connect(&m_cycle, &control::ConnectionCycle::connectionLost, this, &ScaleSession::markStale);
    connect(this, &ScaleSession::weightReceived, &m_recorder,
            [this](const QDateTime &time, const QString &, double value, const QString &line) {
                if (m_recorder.isRecording())
                    m_recorder.addWeight(time, value, line);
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
    m_cycle.startSearch();
}

void ScaleSession::loadConfig()
{
    m_iniPath = config::iniPath();
    const auto loaded = config::readConfigFile(config::iniReadPath());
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
    // With the port closed there is nothing to tare; the send simply fails.
    m_link.sendCommand(QStringLiteral("TARE"));
}

void ScaleSession::readSetValues()
{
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
    emit statusChanged(QStringLiteral("COM:") + text::integerAsText(m_config.comPort) +
                           QStringLiteral(" Baud:") + m_config.baud +
                           QStringLiteral(" COM data: ") + line,
                       control::StatusTone::Data, {});
    if (line == QLatin1String("OK")) {
        emit controllerFound();
        m_cycle.controllerFound();
        emit statusChanged(QStringLiteral("Found: ") + line, control::StatusTone::Found, {});
    }
    const auto reply = devicelink::parseValueReply(line);
    if (!reply) {
        if (line != QLatin1String("OK"))
            emit messageReceived(line);
        return;
    }
    if (reply->target == devicelink::ValueReply::Weight) {
        m_weightLive = true;
        const int pollPeriodMs = (std::max<int>(m_config.sampleTime, 0) + 1) * 500;
        m_freshness.start(StaleAfterPolls * pollPeriodMs);
        emit weightReceived(QDateTime::currentDateTime(), reply->shown, reply->value, line);
    } else {
        emit setValueReceived(reply->target - devicelink::ValueReply::SetValue1 + 1, reply->shown);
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

} // namespace session
