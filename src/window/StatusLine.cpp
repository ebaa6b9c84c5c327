#include "window/StatusLine.h"

#include "window/Elements.h"
#include "window/Look.h"

StatusLine::StatusLine(QWidget *parent) : QLabel(parent)
{
    elements::setUp(this, QStringLiteral("lblStatus"), 735, 105, 7275, 360);
    elements::setBoxedText(this, QStringLiteral("--"));
    setFont(look::font(look::Face::Arial, 9.75));
    setAutoFillBackground(true);
}

void StatusLine::showStatus(const QString &text, control::StatusTone tone, const QString &detail)
{
    setText(text);
    if (tone == control::StatusTone::Keep)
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
