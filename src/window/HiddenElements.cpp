/*
 * Builds a hidden group box whose fields hold the third and fourth value names, labels 2 to 4 and
 * factors 1 to 4, plus two buttons. showConfig writes a config's labels and factors into these
 * elements, and fillInput copies the fields' text back into a SettingsInput unparsed. The arrays
 * are indexed by the numbers in the element names, so slots no element uses stay null. The two
 * buttons only re-emit their clicks as pauseRequested and probeRequested.
 */
#include "window/HiddenElements.h"

#include "config/Config.h"
#include "session/SettingsInput.h"
#include "text/NumberText.h"
#include "window/Elements.h"
#include "window/Look.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

using elements::button;
using elements::frame;
using elements::indexed;
using elements::textBox;

HiddenElements::HiddenElements(QWidget *parent) : QGroupBox(parent)
{
    elements::setUp(this, QStringLiteral("frmNevidi"), 240, 240, 5895, 3060);
    setTitle(QStringLiteral("frmNevidise:"));
    // Two disabled frames for values 3 and 4 at x 120 and 3000; their TARE buttons are connected
    // to nothing here.
    for (int n = 3; n <= 4; ++n) {
        auto *valueFrame = frame(this, indexed("frmTemp", n), QStringLiteral("PV%1:").arg(n),
                                 n == 3 ? 120 : 3000, 120, 2800, 1700);
        valueFrame->setEnabled(false);
        button(valueFrame, QStringLiteral("Command%1").arg(n - 1), QStringLiteral("TARE"), 120,
               1200, 1380, 435);
        auto *display = elements::boxedLabel(valueFrame, indexed("lblTemp", n), QStringLiteral("-"),
                                             120, 240, 2535, 750);
        look::paint(display, look::Black, n == 3 ? QColor(255, 255, 0) : QColor(0, 255, 0));
        // Only slots 3 and 4 are filled; showConfig writes these two and no others.
        m_valueNames[n] =
            elements::label(valueFrame, indexed("lblTempName", n), QString(), 120, 1000, 2535, 225);
    }
    // Labels 2, 3 and 4 in a row 1500 twips apart: at x 120, 1620 and 3120.
    for (int i = 2; i <= 4; ++i) {
        auto *labelFrame =
            frame(this, indexed("frmTempName", i), QStringLiteral("MyLabel%1:").arg(i),
                  120 + 1500 * (i - 2), 1900, 1400, 600);
        m_labelFields[i] =
            textBox(labelFrame, indexed("txtTempName", i), QString(), 105, 210, 1200, 285);
    }
    for (int i = 1; i <= 4; ++i) {
        auto *factorFrame = frame(this, indexed("frmCor", i), QStringLiteral("xCor%1:").arg(i),
                                  120 + 1300 * (i - 1), 2500, 1200, 500);
        // Each factor starts as 1 written in the user's locale with three decimals, such as
        // "1.000", until showConfig replaces it.
        m_factorFields[i] = textBox(factorFrame, indexed("txtCor", i),
                                    QLocale().toString(1.0, 'f', 3), 105, 210, 1000, 255);
    }
    auto *pauseButton = button(this, QStringLiteral("cmdKasnjenje"), QStringLiteral("Kasnjenje"),
                               4500, 1900, 1200, 300);
    connect(pauseButton, &QPushButton::clicked, this, &HiddenElements::pauseRequested);
    auto *probeButton = button(this, QStringLiteral("cmdInicijalizacija"), QStringLiteral("INIT"),
                               4500, 2300, 1200, 300);
    connect(probeButton, &QPushButton::clicked, this, &HiddenElements::probeRequested);
    hide();
}

void HiddenElements::showConfig(const config::Config &config)
{
    for (int i = 2; i <= 4; ++i) {
        m_labelFields[i]->setText(config.labels[i]);
        // Back to the start, so a long label shows its beginning rather than its end.
        m_labelFields[i]->setCursorPosition(0);
    }
    // The value frames' names follow labels 3 and 4, the same text as their fields.
    for (int i = 3; i <= 4; ++i)
        m_valueNames[i]->setText(config.labels[i]);
    for (int i = 1; i <= 4; ++i)
        m_factorFields[i]->setText(text::realAsText(config.factors[i]));
}

void HiddenElements::fillInput(session::SettingsInput &input) const
{
    for (int i = 2; i <= 4; ++i)
        input.labels[i] = m_labelFields[i]->text();
    for (int i = 1; i <= 4; ++i)
        input.factors[i] = m_factorFields[i]->text();
}
