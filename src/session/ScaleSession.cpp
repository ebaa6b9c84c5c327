#include "session/ScaleSession.h"

#include "config/ConfigFile.h"
#include "link/ReplyTable.h"
#include "platform/ProgramLocation.h"
#include "platform/SystemRules.h"
#include "session/LiveState.h"
#include "text/NumberText.h"

namespace session {

namespace {

// A weight older than this many poll periods is no longer a reading.
constexpr int StaleAfterPolls = 3;

// The controller's own division until it has said another: the three
// decimals of its weight replies.
constexpr double DefaultDivisionKg = 0.001;

} // namespace

ScaleSession::ScaleSession(QObject *parent)
    : QObject(parent), m_faces([this] {
          QMetaObject::invokeMethod(this, &ScaleSession::feedFaceCommands, Qt::QueuedConnection);
      })
{
    m_deviceName = QStringLiteral("Kivora: ") + platform::ProgramLocation::current().baseName;
    m_freshness.setSingleShot(true);
    connect(&m_freshness, &QTimer::timeout, this, &ScaleSession::endReading);
    connect(&m_link, &devicelink::DeviceLink::lineReceived, this, &ScaleSession::handleDeviceLine);
    connect(&m_cycle, &control::ConnectionCycle::statusChanged, this, &ScaleSession::statusChanged);
    connect(&m_cycle, &control::ConnectionCycle::connectionLost, this, [this] {
        endReading();
        setState(State::Lost);
    });
    connect(&m_cycle, &control::ConnectionCycle::pollSent, this, [this] {
        m_pollUnanswered = true;
        m_faces.pollSent();
    });
    // Whoever sent it (a face, the window, a calibration), the controller now
    // holds what went out; the answer to "SVnn?" says what it kept.
    connect(&m_link, &devicelink::DeviceLink::commandSent, this, [this](const QString &command) {
        const auto sent = devicelink::parseValueReply(command);
        if (sent && sent->hasNumber && sent->target != devicelink::ValueReply::Weight)
            m_faces.setValueHeld(sent->target - devicelink::ValueReply::SetValue1 + 1, sent->value);
    });
    connect(this, &ScaleSession::setValueRead, this,
            [this](int index, double value) { m_faces.setValueHeld(index, value); });
    connect(&m_cycle, &control::ConnectionCycle::statusSupportChanged, this,
            &ScaleSession::takeStatusSupport);
    connect(this, &ScaleSession::rowRecorded, &m_recorder, &record::Recorder::addRow);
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

LiveState &ScaleSession::liveState()
{
    if (!m_liveState)
        m_liveState = std::make_unique<LiveState>(*this);
    return *m_liveState;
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
    endReading();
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
    endReading();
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
    if (m_exclusive)
        return;
    sendUserCommands({QStringLiteral("TARE")});
    emit tareSent();
}

QStringList ScaleSession::setValueQuestions() const
{
    QStringList commands;
    const int count = speaksStatus() ? 8 : 6;
    for (int n = 1; n <= count; ++n)
        commands << QStringLiteral("SV0%1?").arg(n);
    return commands;
}

void ScaleSession::readSetValues()
{
    sendUserCommands(setValueQuestions());
}

bool ScaleSession::sendSetValues(const std::array<QString, 9> &fields)
{
    const int count = speaksStatus() ? 8 : 6;
    // Read in the user's format, sent in the controller's: "." as the point,
    // no grouping. Nothing goes out unless all are numbers.
    QStringList commands;
    for (int n = 1; n <= count; ++n) {
        const QString &field = fields[size_t(n)];
        QString value;
        if (n == 1 || n == 8) {
            const auto whole = text::toInteger(field);
            if (!whole)
                return false;
            value = text::integerAsText(*whole);
        } else {
            const auto real = text::toReal(field);
            if (!real)
                return false;
            value = text::realAsPlainText(*real);
        }
        commands << QStringLiteral("SV0%1=").arg(n) + value;
    }
    sendUserCommands(commands);
    return true;
}

Admission ScaleSession::submit(const FaceCommand &command)
{
    return m_faces.submit(command);
}

void ScaleSession::feedFaceCommands()
{
    if (m_faceFeeding || (m_faceLines.isEmpty() && !m_faces.hasPending()))
        return;
    m_faceFeeding = true;
    // One command at a time, taken only once what is queued now has gone out
    // and its pause has passed: a poll that fell due meanwhile is queued by
    // then and goes first, so it waits for one face command at most.
    m_link.whenSent([this] {
        if (m_faceLines.isEmpty()) {
            if (const auto command = m_faces.take()) {
                m_faceLines = commandLines(*command);
                if (command->kind == FaceCommand::Tare)
                    emit tareSent();
            }
        }
        if (m_faceLines.isEmpty()) {
            m_faceFeeding = false;
            return;
        }
        m_link.sendCommand(m_faceLines.takeFirst(), [this](const devicelink::SendResult &result) {
            if (!result.sent) {
                m_faceLines.clear(); // the rest means nothing without its start
                m_cycle.reportFailure(result.failure);
            }
            m_faceFeeding = false;
            feedFaceCommands();
        });
    });
}

QStringList ScaleSession::commandLines(const FaceCommand &command) const
{
    switch (command.kind) {
    case FaceCommand::Tare:
        return {QStringLiteral("TARE")};
    case FaceCommand::ReadSetValues:
        return setValueQuestions();
    case FaceCommand::WriteSetValue:
        break;
    }
    // Asked back at once, so what the controller kept is read as any set value is.
    const QString name = QStringLiteral("SV0%1").arg(command.index);
    const bool whole = command.index == 1 || command.index == 8;
    const QString shown = whole ? text::integerAsText(int(command.value))
                                : text::realAsPlainText(float(command.value));
    return {name + QLatin1Char('=') + shown, name + QLatin1Char('?')};
}

void ScaleSession::beginExclusive()
{
    m_exclusive = true;
    m_faces.setCalibrating(true);
    m_faceLines.clear();
    m_cycle.holdPolling(true);
}

void ScaleSession::endExclusive()
{
    m_exclusive = false;
    m_faces.setCalibrating(false);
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
    releasePendingRow(); // the last weight is recorded without its status
    m_recorder.stop();
}

void ScaleSession::handleDeviceLine(const QString &line)
{
    m_cycle.lineReceived();
    // The status and a refused tare come beside the answers to polls, never
    // in place of one.
    const auto status = devicelink::parseStatusReply(line);
    const bool refused = line == QLatin1String("ERR: in motion");
    const bool answersPoll = !status && !refused && std::exchange(m_pollUnanswered, false);
    const auto reply = devicelink::parseValueReply(line);
    // A poll answered by anything but a weight is the controller reporting
    // a fault: the weight shown is not a reading any more.
    const bool fault = answersPoll && !reply && line != QLatin1String("OK");
    // The status shows beside the weight: the status line keeps the poll's
    // answer, so a fault stays on its colour.
    if (!status)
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
    if (status) {
        // A status only while it is in use or its question waits: a late
        // answer to a question given up on would stand for good, with no
        // poll asking for it again.
        if (speaksStatus() || m_cycle.statusQuestionWaiting())
            takeStatus(*status);
        return;
    }
    if (refused) {
        emit commandRefused(line);
        return;
    }
    if (fault) {
        markStale();
        setState(State::Fault);
        emit faultReported(line);
        takeRow({QDateTime::currentDateTimeUtc(), std::nullopt, line});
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
        takeRow({QDateTime::currentDateTimeUtc(), weight, line});
    } else {
        const int index = reply->target - devicelink::ValueReply::SetValue1 + 1;
        if (index == 7) {
            m_divisionAnswered = true;
            if (reply->hasNumber && reply->value > 0)
                m_division = reply->value;
        }
        emit setValueReceived(index, reply->shown);
        if (reply->hasNumber)
            emit setValueRead(index, reply->value);
    }
}

void ScaleSession::setRecordStable(bool onePerWeighing)
{
    if (onePerWeighing == m_recordStable)
        return;
    m_recordStable = onePerWeighing;
    m_onePerWeighing = {};
    if (m_recordStable && statusSupport() == control::StatusSupport::NotSpoken)
        emit stabilityUnknown();
}

void ScaleSession::takeStatusSupport(control::StatusSupport support)
{
    // Another controller, or one that turned out not to report its status:
    // nothing it said before holds.
    if (support != control::StatusSupport::Spoken) {
        m_division.reset();
        m_divisionAnswered = false;
        releasePendingRow();
        setWeighingStatus({});
    }
    emit statusSupportChanged(support);
    if (support == control::StatusSupport::NotSpoken && m_recordStable)
        emit stabilityUnknown();
    if (support == control::StatusSupport::Spoken)
        askDivision();
}

// The division, for one record per weighing. Asked again at each status
// until the controller has answered: a reply lost to noise must not leave
// the default division for good.
void ScaleSession::askDivision()
{
    if (m_divisionAnswered || m_divisionAsked || m_exclusive)
        return;
    m_divisionAsked = true;
    m_link.sendCommand(QStringLiteral("SV07?"),
                       [this](const devicelink::SendResult &) { m_divisionAsked = false; });
}

void ScaleSession::takeStatus(const devicelink::WeighingStatus &status)
{
    setWeighingStatus(status);
    if (speaksStatus())
        askDivision(); // the answer to the one before went missing
    if (m_pendingRow) {
        record::WeightRow row = *std::exchange(m_pendingRow, std::nullopt);
        if (status.known)
            row.stable = status.stable;
        emitRow(row);
    }
    // Last: the first answer asks for the division, and a write may lose the port.
    m_cycle.statusAnswered();
}

void ScaleSession::takeRow(const record::WeightRow &row)
{
    releasePendingRow(); // the status of the poll before never came
    if (speaksStatus())
        m_pendingRow = row; // the status asked for after this poll completes it
    else
        emitRow(row);
}

void ScaleSession::releasePendingRow()
{
    if (m_pendingRow)
        emitRow(*std::exchange(m_pendingRow, std::nullopt));
}

void ScaleSession::emitRow(const record::WeightRow &row)
{
    emit rowReceived(row);
    if (!m_recordStable || !speaksStatus() ||
        m_onePerWeighing.admits(row, m_division.value_or(DefaultDivisionKg)))
        emit rowRecorded(row);
}

void ScaleSession::setWeighingStatus(const devicelink::WeighingStatus &status)
{
    if (status == m_weighingStatus)
        return;
    m_weighingStatus = status;
    emit weighingStatusChanged(status);
}

void ScaleSession::endReading()
{
    releasePendingRow();
    setWeighingStatus({});
    markStale();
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
    const bool online = state == State::Connected || state == State::Fault;
    m_faces.setOnline(online);
    if (!online)
        m_faceLines.clear();
    emit stateChanged(state);
}

} // namespace session
