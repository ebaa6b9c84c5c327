#include "window/StatusLine.h"

#include "link/DeviceLink.h"
#include "window/Elements.h"
#include "window/Look.h"

namespace {

// Long enough to be read; the weight goes on below it meanwhile.
constexpr int RefusalShownMs = 4000;

} // namespace

StatusLine::StatusLine(QWidget *parent) : QLabel(parent)
{
    elements::setUp(this, QStringLiteral("lblStatus"), 735, 105, 7275, 360);
    elements::setBoxedText(this, QStringLiteral("--"));
    setFont(look::font(look::Face::Arial, 9.75));
    setAutoFillBackground(true);
    m_lateReply.setSingleShot(true);
    m_lateReply.setInterval(devicelink::DeviceLink::PauseMs);
    connect(&m_lateReply, &QTimer::timeout, this, [this] { setUpdatesEnabled(true); });
}

void StatusLine::showStatus(const QString &text, control::StatusTone tone, const QString &detail)
{
    const bool keepsColour =
        tone == control::StatusTone::Keep || tone == control::StatusTone::PollTick;
    const bool routine = keepsColour || tone == control::StatusTone::Data;
    if (routine && !m_refusalHeld.hasExpired())
        return;
    m_refusalHeld = QDeadlineTimer();
    // A poll's reply follows its tick's text within milliseconds, too soon
    // for anyone to read the tick's; drawing both would draw the line twice at
    // every poll. The text is set now and drawn with whatever replaces it, or
    // on its own once the reply is late.
    if (tone == control::StatusTone::PollTick) {
        if (updatesEnabled()) {
            setUpdatesEnabled(false);
            m_lateReply.start();
        }
    } else if (!updatesEnabled()) {
        m_lateReply.stop();
        setUpdatesEnabled(true); // draws the line
    }
    setText(text);
    if (keepsColour)
        return;
    const QColor color = look::statusColor(tone);
    if (palette().color(QPalette::Window) != color)
        look::paint(this, color);
    // Every reply comes with its status: the tooltip is built again only when
    // what it says changes.
    if (detail == m_detail)
        return;
    m_detail = detail;
    showDetail();
}

void StatusLine::showRefusal(const QString &line)
{
    showStatus(QStringLiteral("Command refused: ") + line, control::StatusTone::Fault,
               QStringLiteral("The controller did not carry out the command; the weight is read "
                              "as before. A tare is taken only once the scale is stable."));
    m_refusalHeld.setRemainingTime(RefusalShownMs);
}

void StatusLine::setSerialDevices(const QString &devices)
{
    m_serialDevices = devices;
    showDetail();
}

void StatusLine::setPublishProblem(const QString &problem)
{
    m_publishProblem = problem;
    showDetail();
}

void StatusLine::setRecordingNote(const QString &note)
{
    m_recordingNote = note;
    showDetail();
}

void StatusLine::setSettingsFileNote(const QString &note)
{
    m_settingsFileNote = note;
    showDetail();
}

void StatusLine::showDetail()
{
    QString detail = m_detail;
    if (!detail.isEmpty() && !m_serialDevices.isEmpty())
        detail += QLatin1Char('\n') + m_serialDevices;
    if (!m_publishProblem.isEmpty())
        detail += (detail.isEmpty() ? QString() : QStringLiteral("\n")) + QStringLiteral("MQTT: ") +
                  m_publishProblem;
    if (!m_recordingNote.isEmpty())
        detail += (detail.isEmpty() ? QString() : QStringLiteral("\n")) + m_recordingNote;
    // Tooltips guess rich text, and the system's words may hold a "<": the
    // text is escaped, and kept preformatted so a path is never broken at its
    // slashes and each line of the detail stays a line.
    // The settings file in use is always named: a copy reading another file
    // than meant is seen at a glance.
    const QString tip =
        (detail.isEmpty() ? QString() : detail + QLatin1Char('\n')) + m_settingsFileNote;
    setToolTip(QStringLiteral("<p style='white-space:pre'>") + tip.toHtmlEscaped() +
               QStringLiteral("</p>"));
}
