#include "window/WeightDisplay.h"

#include "window/Elements.h"
#include "window/Look.h"

#include <QLabel>
#include <QPushButton>

using elements::indexed;
using look::Face;

namespace {

const QColor FrameText(255, 255, 192);
const QColor LiveWeight(0, 255, 0);
const QColor StaleWeight(110, 110, 110);
const QColor SecondWeight(0, 255, 255);

} // namespace

WeightDisplay::WeightDisplay(int index, QWidget *parent) : QGroupBox(parent)
{
    elements::setUp(this, indexed("frmTemp", index), index == 1 ? 735 : 4620, 525, 3375, 2325);
    setTitle(QStringLiteral("PV0%1:").arg(index));
    setFont(look::font(Face::SansSerif, 8.25, true));
    look::paint(this, look::Black, FrameText);

    m_weight = elements::boxedLabel(this, indexed("lblTemp", index), QStringLiteral("-"), 420, 315,
                                    2535, 750);
    m_weight->setFont(look::font(Face::Arial, 27.75));
    look::paint(m_weight, look::Black, index == 1 ? LiveWeight : SecondWeight);

    m_name = elements::label(this, indexed("lblTempName", index), QString(), 420, 1260, 2535, 225);
    m_name->setAlignment(Qt::AlignCenter);
    look::paint(m_name, look::White, look::Black);

    m_tareButton =
        elements::button(this, index == 1 ? QStringLiteral("cmdTere") : QStringLiteral("Command1"),
                         QStringLiteral("TARE"), 1575, 1680, 1380, 435);
}

void WeightDisplay::setName(const QString &name)
{
    m_name->setText(name);
}

void WeightDisplay::showWeight(const QString &shown)
{
    m_weight->setText(shown);
    if (m_weight->palette().color(QPalette::WindowText) != LiveWeight)
        look::paint(m_weight, look::Black, LiveWeight);
}

void WeightDisplay::showStale()
{
    look::paint(m_weight, look::Black, StaleWeight);
}
