/*
 * Builds the settings panel from fixed twip positions: the port fields, one label field, the
 * controller frame with eight set-value rows, and buttons that only emit signals. Field and row
 * arrays are indexed from 1, and slot 0 is left unused. showConfig and fillInput move values
 * between the config or input and the port fields; showSetValue and setValues do the same for the
 * controller rows. showWeighingSetValues switches the frame between the six-row and the eight-row
 * layout. The controller frame and Calibrate stay disabled until enableControllerData is called.
 */
#include "window/SettingsPanel.h"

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
using look::Face;

namespace {

// Used together with white to paint the panel.
const QColor SettingsRed(192, 0, 0);

// The controller's frame, in twips: six rows 240 apart with Read and Send
// under them, or eight rows drawn closer, the buttons lower and the frame
// taller, to the panel's lower edge.
struct SetValueLayout {
    // Distance between rows: row n's top is rowPitch * n.
    int rowPitch;
    int rowHeight;
    int buttonY;
    int buttonHeight;
    int frameHeight;
};
// With six rows, row 6 sits at 1440 and ends at 1695, above the buttons at 1920. With eight rows,
// row 8 sits at 1800 and ends at 2040, and the buttons at 2055 end at 2340. The frame then ends at
// 840 + 2400 = 3240, inside the panel's height of 3270.
constexpr SetValueLayout SixRows{240, 255, 1920, 330, 2355};
constexpr SetValueLayout EightRows{225, 240, 2055, 285, 2400};
// Shared by the constructor and placeSetValueRows, so that the frame moves only in height.
constexpr int ControllerFrameX = 105;
constexpr int ControllerFrameY = 840;
constexpr int ControllerFrameWidth = 2580;

} // namespace

// parent must not be null, because its palette is read here.
SettingsPanel::SettingsPanel(QWidget *parent) : QGroupBox(parent)
{
    // The controller's frame takes its colour from the window's.
    const QPalette &windowColors = parent->palette();
    elements::setUp(this, QStringLiteral("frmSet"), 120, 120, 7890, 3270);
    setTitle(QStringLiteral("Settings:"));
    setFont(look::font(Face::SansSerif, 8.25, true));
    look::paint(this, SettingsRed, look::White);

    auto *portFrame =
        frame(this, QStringLiteral("Frame2"),
              QStringLiteral("COM:                     Baud:       DevPas:   STime:      ucApp:"),
              105, 210, 7575, 540);
    // "Port…" beside the port's number chooses the device behind it; the
    // other fields make room for it.
    const int boxX[] = {0, 105, 1530, 2265, 3000, 3735};
    const int boxW[] = {0, 540, 645, 645, 645, 960};
    for (int i = 1; i <= 5; ++i)
        m_settingFields[i] = textBox(portFrame, indexed("txtSet1", i), QStringLiteral("-"), boxX[i],
                                     210, boxW[i], 240);
    auto *portButton =
        button(portFrame, QStringLiteral("cmdPort"), QStringLiteral("Port…"), 690, 195, 750, 270);
    connect(portButton, &QPushButton::clicked, this, &SettingsPanel::portChoiceRequested);
    // Tab goes from COM to Port… and then to Baud, following their order on screen.
    setTabOrder(m_settingFields[1], portButton);
    setTabOrder(portButton, m_settingFields[2]);
    // The password and app fields stay disabled, and fillInput never reads them.
    m_settingFields[3]->setEnabled(false);
    m_settingFields[5]->setEnabled(false);

    auto *labelFrame =
        frame(this, indexed("frmTempName", 1), QStringLiteral("MyLabel1:"), 2880, 840, 1590, 645);
    m_labelField = textBox(labelFrame, indexed("txtTempName", 1), QString(), 105, 210, 1380, 285);
    m_labelField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Made at the six-row height; placeSetValueRows resizes it.
    m_controllerFrame =
        frame(this, QStringLiteral("Frame3"), QStringLiteral("Arduino data:"), ControllerFrameX,
              ControllerFrameY, ControllerFrameWidth, SixRows.frameHeight);
    look::paint(m_controllerFrame, windowColors.color(QPalette::HighlightedText), look::Black);
    m_controllerFrame->setFont(look::font(Face::SansSerif, 8.25));
    // Stays disabled until enableControllerData is called.
    m_controllerFrame->setEnabled(false);
    // Numbers Kivora puts into a field itself are in the user's format, so
    // they read back as the same numbers ("1,000" where "," is the point).
    addSetValueRow(1, QStringLiteral("Sensor typ (kg):"), QStringLiteral("10"));
    addSetValueRow(2, QStringLiteral("Calibration factor"), QLocale().toString(1.0, 'f', 3));
    addSetValueRow(3, QStringLiteral("SV03: Out1"), QStringLiteral("0"));
    addSetValueRow(4, QStringLiteral("SV04: Out2"), QStringLiteral("0"));
    addSetValueRow(5, QStringLiteral("SV05: Out3"), QStringLiteral("0"));
    addSetValueRow(6, QStringLiteral("SV06: Out4"), QStringLiteral("0"));
    // The controller's defaults until it is read.
    addSetValueRow(7, QStringLiteral("Division (kg)"), QLocale().toString(0.001, 'f', 3));
    addSetValueRow(8, QStringLiteral("Motion band (d)"), QStringLiteral("1"));
    // These places are overwritten when placeSetValueRows runs, through showWeighingSetValues
    // below.
    m_readButton = button(m_controllerFrame, QStringLiteral("cmdRead"), QStringLiteral("Read"), 120,
                          SixRows.buttonY, 1005, SixRows.buttonHeight);
    m_sendButton = button(m_controllerFrame, QStringLiteral("cmdSend"), QStringLiteral("Send"),
                          1440, SixRows.buttonY, 1005, SixRows.buttonHeight);
    connect(m_readButton, &QPushButton::clicked, this, &SettingsPanel::readRequested);
    connect(m_sendButton, &QPushButton::clicked, this, &SettingsPanel::sendRequested);
    // The rows were created with no size; this call places them and hides rows 7 and 8.
    showWeighingSetValues(false);

    auto *saveButton = button(this, QStringLiteral("cmdExit"), QStringLiteral("SAVE-CLOSE"), 6090,
                              2625, 1590, 435);
    connect(saveButton, &QPushButton::clicked, this, &SettingsPanel::saveRequested);
    m_calibrateButton = button(this, QStringLiteral("cmdCalibrate"), QStringLiteral("Calibrate…"),
                               4380, 2625, 1590, 435);
    // Enabled together with the controller frame in enableControllerData.
    m_calibrateButton->setEnabled(false);
    connect(m_calibrateButton, &QPushButton::clicked, this, &SettingsPanel::calibrateRequested);
    // The panel starts hidden.
    hide();
}

// A row of the controller's frame: its caption and its field, named by the
// set value's number. Placed with the others (placeSetValueRows()).
void SettingsPanel::addSetValueRow(int index, const QString &caption, const QString &initial)
{
    // Must run after m_controllerFrame exists. The rows are named Label1..Label8 and
    // txtSV01..txtSV08.
    m_setValueRows[index].caption = elements::label(
        m_controllerFrame, QStringLiteral("Label%1").arg(index), caption, 0, 0, 0, 0);
    m_setValueRows[index].field =
        textBox(m_controllerFrame, QStringLiteral("txtSV0%1").arg(index), initial, 0, 0, 0, 0);
}

void SettingsPanel::placeSetValueRows(bool weighingShown)
{
    const SetValueLayout &layout = weighingShown ? EightRows : SixRows;
    look::place(m_controllerFrame, ControllerFrameX, ControllerFrameY, ControllerFrameWidth,
                layout.frameHeight);
    for (int n = 1; n <= SetValueCount; ++n) {
        const int y = layout.rowPitch * n;
        look::place(m_setValueRows[n].caption, 120, y, 1335, layout.rowHeight);
        look::place(m_setValueRows[n].field, 1440, y, 975, layout.rowHeight);
    }
    look::place(m_readButton, 120, layout.buttonY, 1005, layout.buttonHeight);
    look::place(m_sendButton, 1440, layout.buttonY, 1005, layout.buttonHeight);
}

void SettingsPanel::showConfig(const config::Config &config)
{
    m_settingFields[1]->setText(text::integerAsText(config.comPort));
    m_settingFields[2]->setText(config.baud);
    m_settingFields[4]->setText(text::integerAsText(config.sampleTime));
    m_labelField->setText(config.labels[1]);
    // Moves the cursor to the start so that a long label shows its beginning.
    m_labelField->setCursorPosition(0);
}

QString SettingsPanel::portText() const
{
    return m_settingFields[1]->text();
}

void SettingsPanel::fillInput(session::SettingsInput &input) const
{
    // Reads the same fields that showConfig fills: COM, baud, sample time and label 1.
    input.port = m_settingFields[1]->text();
    input.baud = m_settingFields[2]->text();
    input.sampleTime = m_settingFields[4]->text();
    input.labels[1] = m_labelField->text();
}

void SettingsPanel::showSetValue(int index, const QString &shown)
{
    m_setValueRows[index].field->setText(shown);
}

void SettingsPanel::showWeighingSetValues(bool shown)
{
    // Places all rows first, then shows or hides rows 7 and 8.
    placeSetValueRows(shown);
    for (int n = 7; n <= SetValueCount; ++n) {
        m_setValueRows[n].caption->setVisible(shown);
        m_setValueRows[n].field->setVisible(shown);
    }
}

SettingsPanel::SetValues SettingsPanel::setValues() const
{
    // Slot 0 stays empty, matching the controller's numbering.
    SetValues values;
    for (int n = 1; n <= SetValueCount; ++n)
        values[n] = m_setValueRows[n].field->text();
    return values;
}

void SettingsPanel::enableControllerData()
{
    m_controllerFrame->setEnabled(true);
    m_calibrateButton->setEnabled(true);
}
