/*
 * Builds the help panel: a group box placed in twips over the main view, coloured with its
 * parent's highlight colour, holding a read-only text of setup instructions and a Close button. It
 * starts hidden. The Close button is only created here; the window reaches it through
 * closeButton() to connect it.
 */
#include "window/HelpPanel.h"

#include "window/Elements.h"
#include "window/Look.h"

#include <QPlainTextEdit>
#include <QPushButton>

namespace {

const QString HelpText = QStringLiteral(
    "- Set the COM port number (less than 20)\r\n"
    "- Set Baud rate (9600).\r\n"
    "- Set DevPass-password (not used). \r\n"
    "- Set Sample time (1-32000 step 0.5sec.)\r\n"
    "- Set proper ucApp name (not used)\r\n"
    "- Add users labels 1-4\r\n"
    "- Enter load cell sensor set data\r\n"
    "- More devices can be connected to different ports and copy the exe version  under a "
    "different name \r\n"
    "and use the various COM ports.  \r\n"
    "more on: https://kivora.example/\r\n");

} // namespace

// Its colours are the window's highlight colours.
HelpPanel::HelpPanel(QWidget *parent) : QGroupBox(parent)
{
    // The colours are read from the parent, so the panel's highlight matches the window it covers.
    const QPalette &windowColors = parent->palette();
    elements::setUp(this, QStringLiteral("frmHelp"), 120, 120, 7920, 3270);
    setTitle(QStringLiteral("Help:"));
    look::paint(this, windowColors.color(QPalette::Highlight), look::White);

    auto *text =
        elements::element<QPlainTextEdit>(this, QStringLiteral("Text1"), 105, 210, 7590, 2430);
    text->setPlainText(HelpText);
    // Read-only: the text can be scrolled and selected but not changed.
    text->setReadOnly(true);
    look::paint(text, look::White, look::Black);

    m_closeButton = elements::button(this, QStringLiteral("cmdCloseHelp"), QStringLiteral("Close"),
                                     6405, 2730, 1275, 360);
    m_closeButton->setFont(look::font(look::Face::SansSerif, 9.75));
    // Only the background is given, so the button keeps its palette's text colours.
    look::paint(m_closeButton, windowColors.color(QPalette::Inactive, QPalette::Highlight));
    // Hidden until the window opens it.
    hide();
}
