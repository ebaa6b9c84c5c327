#include "window/WeightDisplay.h"

#include "window/Elements.h"
#include "window/Look.h"

#include <QLabel>
#include <QPushButton>

using elements::indexed;
using look::Face;

namespace {

const QColor FrameText(255, 255, 192);
const QColor StaleWeight(110, 110, 110);
const QColor SecondWeight(0, 255, 255);
const QColor OutOfRange(255, 128, 128);

const QFont &numberFont()
{
    static const QFont font = look::font(Face::Arial, 27.75);
    return font;
}

// "under range" in the digits' size would not fit the box.
const QFont &rangeFont()
{
    static const QFont font = look::font(Face::Arial, 15.75, true);
    return font;
}

void setTextColor(QLabel *label, const QColor &color)
{
    // Painting is dearer than comparing, and a weight comes with every reply.
    if (label->palette().color(QPalette::WindowText) != color)
        look::paint(label, look::Black, color);
}

} // namespace

WeightDisplay::WeightDisplay(int index, QWidget *parent) : QGroupBox(parent)
{
    elements::setUp(this, indexed("frmTemp", index), index == 1 ? 735 : 4620, 525, 3375, 2325);
    setTitle(QStringLiteral("PV0%1:").arg(index));
    setFont(look::font(Face::SansSerif, 8.25, true));
    look::paint(this, look::Black, FrameText);

    m_weight = elements::boxedLabel(this, indexed("lblTemp", index), QStringLiteral("-"), 420, 315,
                                    2535, 750);
    m_weight->setFont(numberFont());
    look::paint(m_weight, look::Black, index == 1 ? look::LiveWeight : SecondWeight);

    m_name = elements::label(this, indexed("lblTempName", index), QString(), 420, 1260, 2535, 225);
    m_name->setAlignment(Qt::AlignCenter);
    look::paint(m_name, look::White, look::Black);

    m_tareButton =
        elements::button(this, index == 1 ? QStringLiteral("cmdTere") : QStringLiteral("Command1"),
                         QStringLiteral("TARE"), 1575, 1680, 1380, 435);

    if (index != 1)
        return; // the second frame never shows a reading
    // Left of TARE, hidden until the controller reports its status.
    m_stable = elements::label(this, QStringLiteral("lblStable"), QString(), 420, 1695, 1095, 210);
    m_zero = elements::label(this, QStringLiteral("lblZero"), QStringLiteral("→0←"), 420, 1905,
                             1095, 210);
    m_zero->setToolTip(QStringLiteral("Centre of zero"));
    look::paint(m_zero, look::Black, FrameText);
    m_stable->hide();
    m_zero->hide();
}

void WeightDisplay::setName(const QString &name)
{
    m_name->setText(name);
}

void WeightDisplay::showWeight(const QString &shown)
{
    m_number = shown;
    m_live = true;
    showReading();
}

void WeightDisplay::showStale()
{
    m_live = false;
    showReading();
}

void WeightDisplay::showStatus(const devicelink::WeighingStatus &status)
{
    m_status = status;
    // Without a load cell there is no weighing to be stable or in motion.
    const bool showsStability = status.known && !status.noCell;
    m_stable->setVisible(showsStability);
    m_zero->setVisible(status.known && status.centreOfZero);
    if (showsStability) {
        m_stable->setText(status.stable ? QStringLiteral("stable") : QStringLiteral("in motion"));
        setTextColor(m_stable, status.stable ? look::LiveWeight : look::InMotion);
    }
    showReading();
}

// Out of range the number means nothing: the range is shown instead, and
// the number again with the status that says it is back in range.
void WeightDisplay::showReading()
{
    QString range;
    if (m_status.known && m_status.overRange)
        range = QStringLiteral("over range");
    else if (m_status.known && m_status.underRange)
        range = QStringLiteral("under range");
    const bool inRange = range.isEmpty();
    m_weight->setText(inRange ? m_number : range);
    const QFont &font = inRange ? numberFont() : rangeFont();
    if (m_weight->font() != font)
        m_weight->setFont(font);
    setTextColor(m_weight, !inRange ? OutOfRange : m_live ? look::LiveWeight : StaleWeight);
}
