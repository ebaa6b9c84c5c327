/*
 * Builds the main window and wires it to its session: buildMainView makes the status line, the Set
 * and Help buttons, two weight displays and the device code, and the panels, hidden elements,
 * trend window and weight actions are made over them. connectPanels links buttons to panels and
 * session calls, and connectSession routes the session's signals to the displays, status line,
 * settings panel and trend. Set opens the settings panel and stops polling; a refused input shows
 * an error box, and a finished save either closes the panel or explains why not. An open panel
 * covers the main view by taking focus and mouse input from its buttons. Closing asks first and
 * shuts the session down only on Yes.
 */
#include "window/MainWindow.h"

#include "platform/MessageBoxes.h"
#include "platform/SystemRules.h"
#include "publish/Publisher.h"
#include "text/NumberText.h"
#include "window/CalibrationDialog.h"
#include "window/Elements.h"
#include "window/HelpPanel.h"
#include "window/HiddenElements.h"
#include "window/Look.h"
#include "window/PortDialog.h"
#include "window/SettingsPanel.h"
#include "window/StatusLine.h"
#include "window/TrendWindow.h"
#include "window/WeightActions.h"
#include "window/WeightDisplay.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

using look::Face;

namespace {

// The Set button's background.
const QColor SetColor(255, 0, 255);

} // namespace

MainWindow::MainWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowIcon(look::appIcon());
    // The outer size is 8145 x 3525 twips; the client area is what remains
    // inside a usual frame and title bar.
    setFixedSize(look::px(8025), look::px(3480));
    // Black behind every element of the main view.
    look::paint(this, look::Black);

    // Made in this order, which is their order for Tab and from back to front.
    buildMainView();
    m_helpPanel = new HelpPanel(this);
    m_settingsPanel = new SettingsPanel(this);
    m_hiddenElements = new HiddenElements(this);
    m_trendWindow = new TrendWindow(this);
    auto *weightActions =
        new WeightActions(this, m_session, m_trendWindow, m_weightDisplays[1]->weight());
    connect(weightActions, &WeightActions::recordingNoteChanged, m_statusLine,
            &StatusLine::setRecordingNote);
    connectPanels();
    connectSession();

    // Centred on the primary screen's free area; with no screen the window stays where it is.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Load action.
    m_statusLine->setText(QStringLiteral("Status:"));
    // Searching starts once everything is connected, so the first signals find their receivers.
    m_session.startSearch();
}

MainWindow::~MainWindow()
{
    // The session outlives this body and the children it signals; cutting its connections to this
    // window first keeps it from calling into the window while it is torn down.
    disconnect(&m_session, nullptr, this, nullptr);
    // The calibration holds the session, which goes before the window's children.
    delete m_calibrationDialog;
}

void MainWindow::buildMainView()
{
    m_statusLine = new StatusLine(this);

    m_setButton =
        elements::button(this, QStringLiteral("cmdSet"), QStringLiteral("Set"), 105, 105, 540, 360);
    m_setButton->setFont(look::font(Face::SansSerif, 9.75, true));
    look::paint(m_setButton, SetColor);

    for (int n = 1; n <= 2; ++n)
        m_weightDisplays[n] = new WeightDisplay(n, this);
    // Only the first display is connected to the session; the second stays disabled.
    m_weightDisplays[2]->setEnabled(false);

    m_helpButton = elements::button(this, QStringLiteral("cmdHelp"), QStringLiteral("Hlp"), 105,
                                    3045, 540, 330);
    m_helpButton->setFont(look::font(Face::SansSerif, 9.75, true));
    look::paint(m_helpButton, palette().color(QPalette::Inactive, QPalette::Highlight));

    m_deviceCode = elements::boxedLabel(this, QStringLiteral("lblDevCode"), QStringLiteral("???"),
                                        735, 3045, 7260, 330);
    m_deviceCode->setFont(look::font(Face::SansSerif, 9.75));
    look::paint(m_deviceCode, look::Black, QColor(255, 255, 0));
}

void MainWindow::connectPanels()
{
    // Opening the settings moves focus to its first field and stops polling.
    connect(m_setButton, &QPushButton::clicked, this, [this] {
        openPanel(m_settingsPanel, m_settingsPanel->firstField());
        m_session.stopPolling();
    });
    // Tare goes straight to the session, with no panel in between.
    connect(m_weightDisplays[1]->tareButton(), &QPushButton::clicked, &m_session,
            &session::ScaleSession::tare);
    connect(m_helpButton, &QPushButton::clicked, this,
            [this] { openPanel(m_helpPanel, m_helpPanel->closeButton()); });
    connect(m_helpPanel->closeButton(), &QPushButton::clicked, this,
            [this] { closePanel(m_helpPanel, m_helpButton); });

    connect(m_settingsPanel, &SettingsPanel::readRequested, &m_session,
            &session::ScaleSession::readSetValues);
    connect(m_settingsPanel, &SettingsPanel::sendRequested, this, &MainWindow::sendSetValues);
    connect(m_settingsPanel, &SettingsPanel::saveRequested, this, &MainWindow::saveAndClose);
    connect(m_settingsPanel, &SettingsPanel::calibrateRequested, this,
            &MainWindow::openCalibration);
    connect(m_settingsPanel, &SettingsPanel::portChoiceRequested, this,
            &MainWindow::openPortDialog);

    // The hidden buttons act on the session's link and cycle directly.
    connect(m_hiddenElements, &HiddenElements::pauseRequested, &m_session.link(),
            &devicelink::DeviceLink::pauseAfterCommand);
    connect(m_hiddenElements, &HiddenElements::probeRequested, &m_session.cycle(),
            &control::ConnectionCycle::initAndProbe);
}

void MainWindow::connectSession()
{
    connect(&m_session, &session::ScaleSession::rowReceived, m_trendWindow, &TrendWindow::addRow);
    connect(&m_session, &session::ScaleSession::weightStale, m_trendWindow, &TrendWindow::addGap);
    connect(&m_session, &session::ScaleSession::configApplied, m_trendWindow,
            [this](const config::Config &config) {
                // The trend's spacing follows the sample time as converted by pollPeriodMs.
                m_trendWindow->setSampleInterval(control::pollPeriodMs(config.sampleTime));
            });
    // Connected after the trend's slot, so it runs after it for each applied config.
    connect(&m_session, &session::ScaleSession::configApplied, this, &MainWindow::showConfig);
    connect(&m_session, &session::ScaleSession::statusChanged, m_statusLine,
            &StatusLine::showStatus);
    connect(&m_session, &session::ScaleSession::serialDevicesListed, m_statusLine,
            &StatusLine::setSerialDevices);
    connect(&m_session, &session::ScaleSession::controllerFound, this,
            &MainWindow::showControllerFound);
    connect(&m_session, &session::ScaleSession::weightReceived, m_weightDisplays[1],
            &WeightDisplay::showWeight);
    connect(&m_session, &session::ScaleSession::weightStale, m_weightDisplays[1],
            &WeightDisplay::showStale);
    connect(&m_session, &session::ScaleSession::weighingStatusChanged, m_weightDisplays[1],
            &WeightDisplay::showStatus);
    // A refused tare leaves the weight as it is: only the status line says so.
    connect(&m_session, &session::ScaleSession::commandRefused, m_statusLine,
            &StatusLine::showRefusal);
    connect(&m_session, &session::ScaleSession::statusSupportChanged, m_settingsPanel,
            [this](control::StatusSupport support) {
                // The weighing set values are shown only when the status support is Spoken.
                m_settingsPanel->showWeighingSetValues(support == control::StatusSupport::Spoken);
            });
    connect(&m_session, &session::ScaleSession::setValueReceived, m_settingsPanel,
            &SettingsPanel::showSetValue);
    connect(&m_session, &session::ScaleSession::saveFinished, this, &MainWindow::saveFinished);
}

bool MainWindow::startRecording(const QString &path)
{
    // The recorder's answer is returned as it is.
    return m_session.recorder().start(path);
}

void MainWindow::connectPublisher(publish::Publisher &publisher)
{
    // The rows recorded: one per weighing when so chosen.
    connect(&m_session, &session::ScaleSession::rowRecorded, &publisher,
            &publish::Publisher::addRow);
    connect(&publisher, &publish::Publisher::problemChanged, m_statusLine,
            &StatusLine::setPublishProblem);
}

void MainWindow::showConfig(const config::Config &config)
{
    // Loaded or saved: the file in use may be another now.
    m_statusLine->setSettingsFileNote(config::settingsFileNote());
    // The settings panel and the hidden elements each take the part of the config they show.
    m_settingsPanel->showConfig(config);
    m_hiddenElements->showConfig(config);
    // The displays take labels 1 and 2; labels 2 to 4 also go to the hidden fields.
    for (int i = 1; i <= 2; ++i)
        m_weightDisplays[i]->setName(config.labels[i]);
}

void MainWindow::showControllerFound()
{
    m_deviceCode->setText(m_session.deviceName());
    m_settingsPanel->enableControllerData();
}

// A panel covers the main view: what lies under it can be neither clicked
// nor reached with Tab, Space or Enter until it closes.
void MainWindow::openPanel(QGroupBox *panel, QWidget *focus)
{
    // Focus and clicks are taken from the three buttons before the panel shows, and focus then
    // moves into it.
    for (QPushButton *covered : {m_setButton, m_helpButton, m_weightDisplays[1]->tareButton()}) {
        covered->setFocusPolicy(Qt::NoFocus);
        covered->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    panel->show();
    // Raised so the panel is drawn over the main view's elements.
    panel->raise();
    focus->setFocus(Qt::OtherFocusReason);
}

void MainWindow::closePanel(QGroupBox *panel, QWidget *focus)
{
    panel->hide();
    // With another panel still open the buttons stay covered and focus is left alone.
    if (m_helpPanel->isVisible() || m_settingsPanel->isVisible())
        return;
    for (QPushButton *covered : {m_setButton, m_helpButton, m_weightDisplays[1]->tareButton()}) {
        covered->setFocusPolicy(Qt::StrongFocus);
        covered->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
    focus->setFocus(Qt::OtherFocusReason);
}

void MainWindow::saveAndClose()
{
    session::SettingsInput input;
    // The settings are spread over the panel and the hidden elements, so both fill the same input.
    m_settingsPanel->fillInput(input);
    m_hiddenElements->fillInput(input);
    // A false return means the input was refused; the outcome of a save arrives through
    // saveFinished.
    if (!m_session.saveConfig(input))
        showInputError();
}

void MainWindow::saveFinished(bool saved, const QString &reason)
{
    if (saved) {
        // Saved: the panel closes and focus returns to Set.
        closePanel(m_settingsPanel, m_setButton);
        return;
    }
    // Not saved: the panel stays open, and the box names the settings path and the reason.
    platform::warnOk(this,
                     QStringLiteral("The settings could not be saved to\r\n%1\r\n%2")
                         .arg(text::shownPath(m_session.iniPath()), reason),
                     QStringLiteral("Error Editor"));
}

void MainWindow::sendSetValues()
{
    if (!m_session.sendSetValues(m_settingsPanel->setValues()))
        showInputError();
}

// Window-modal without a loop of its own: polling, replies and timers run on,
// and the window's own commands wait until the calibration lets go.
void MainWindow::openCalibration()
{
    // While the dialog exists, a second request does nothing.
    if (m_calibrationDialog)
        return;
    m_calibrationDialog = new CalibrationDialog(m_session, this);
    // It deletes itself when closed.
    m_calibrationDialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once; the dialog stays window-modal.
    m_calibrationDialog->open();
}

// The port's number as the COM field has it, as saving reads it; the dialog
// links the device there and polling moves to it with "SAVE-CLOSE".
void MainWindow::openPortDialog()
{
    if (m_portDialog)
        return;
    // The text is passed as typed; only an integer that is a valid port number also becomes the
    // port, otherwise the port is empty.
    const QString portText = m_settingsPanel->portText();
    std::optional<int> port;
    if (const auto number = text::toInteger(portText);
        number && platform::isValidPortNumber(*number))
        port = *number;
    m_portDialog = new PortDialog(port, portText, this);
    m_portDialog->setAttribute(Qt::WA_DeleteOnClose);
    m_portDialog->open();
}

void MainWindow::showInputError()
{
    platform::warnOk(this, QStringLiteral("Error input data!\r\nPlease correct and retry."),
                     QStringLiteral("Error Editor"));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Set once Yes has been answered, so the next close goes through.
    if (m_closeConfirmed) {
        event->accept();
        return;
    }
    // The window stays until the question is answered; a second request
    // meanwhile (the close button again) opens no second box.
    event->ignore();
    if (m_askingToClose)
        return;
    m_askingToClose = true;
    // Marks the time inside askYesNoCancel: an answer given before it returns must not call
    // close() from within this event.
    m_answeringClose = true;
    platform::askYesNoCancel(this, QStringLiteral("Do you want to close/exit App ?"),
                             QStringLiteral("Exit Dialog"), [this](platform::MessageAnswer answer) {
                                 m_askingToClose = false;
                                 if (answer != platform::MessageAnswer::Yes)
                                     return;
                                 // The session shuts down before the window is allowed to close.
                                 m_session.shutdown();
                                 m_closeConfirmed = true;
                                 // Answered after the call returned: the window closes itself, and
                                 // this time the confirmed flag lets it.
                                 if (!m_answeringClose)
                                     close();
                             });
    m_answeringClose = false;
    // Answered before the call returned: this very request closes the window.
    if (m_closeConfirmed)
        event->accept();
}
