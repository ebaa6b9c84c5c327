#include "window/MainWindow.h"

#include "platform/FileDialogs.h"
#include "platform/MessageBoxes.h"
#include "publish/Publisher.h"
#include "text/NumberText.h"
#include "window/CalibrationDialog.h"
#include "window/Look.h"
#include "window/TrendWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

using look::Face;
using look::place;

namespace {

const QColor Black(0, 0, 0);
const QColor White(255, 255, 255);
const QColor FrameText(255, 255, 192);
const QColor SetColor(255, 0, 255);
const QColor SettingsRed(192, 0, 0);
const QColor LiveWeight(0, 255, 0);
const QColor StaleWeight(110, 110, 110);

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

QString indexed(const char *name, int index)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

template <class Widget>
Widget *element(QWidget *parent, const QString &name, int x, int y, int width, int height)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(name);
    place(widget, x, y, width, height);
    return widget;
}

// Controller and file text is shown as it is, never as markup.
QLabel *label(QWidget *parent, const QString &name, const QString &text, int x, int y, int w, int h)
{
    auto *l = element<QLabel>(parent, name, x, y, w, h);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

QLabel *boxedLabel(QWidget *parent, const QString &name, const QString &text, int x, int y, int w,
                   int h)
{
    auto *l = label(parent, name, text, x, y, w, h);
    l->setFrameShape(QFrame::Box);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QPushButton *button(QWidget *parent, const QString &name, const QString &text, int x, int y, int w,
                    int h)
{
    auto *b = element<QPushButton>(parent, name, x, y, w, h);
    b->setText(text);
    // A plain button, whatever colours the frame around it has; disabled, it
    // looks disabled.
    b->setPalette(QApplication::palette());
    b->setAutoFillBackground(true);
    return b;
}

QGroupBox *frame(QWidget *parent, const QString &name, const QString &title, int x, int y, int w,
                 int h)
{
    auto *f = element<QGroupBox>(parent, name, x, y, w, h);
    f->setTitle(title);
    return f;
}

QLineEdit *textBox(QWidget *parent, const QString &name, const QString &text, int x, int y, int w,
                   int h)
{
    auto *t = element<QLineEdit>(parent, name, x, y, w, h);
    t->setText(text);
    t->setAlignment(Qt::AlignCenter);
    t->setTextMargins(0, 0, 0, 0);
    look::paint(t, White, Black);
    return t;
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowIcon(look::appIcon());
    // The outer size is 8145 x 3525 twips; the client area is what remains
    // inside a usual frame and title bar.
    setFixedSize(look::px(8025), look::px(3480));
    look::paint(this, Black);

    buildMainView();
    buildHelpPanel();
    buildSettingsPanel();
    buildHiddenElements();
    buildWeightActions();
    connectSession();

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Load action.
    showRecording(false);
    m_statusLine->setText(QStringLiteral("Status:"));
    m_session.startSearch();
}

MainWindow::~MainWindow()
{
    disconnect(&m_session, nullptr, this, nullptr);
    // The calibration holds the session, which goes before the window's children.
    delete m_calibrationDialog;
}

// Recording, the trend view and copying work from the weight display's
// context menu and from shortcuts anywhere in the window; none of them moves
// an element.
void MainWindow::buildWeightActions()
{
    m_trendWindow = new TrendWindow(this);

    m_recordAction = new QAction(this);
    m_recordAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(m_recordAction, &QAction::triggered, this, [this] {
        if (m_session.recorder().isRecording())
            m_session.recorder().stop();
        else
            askForRecordingFile();
    });
    auto *trendAction = new QAction(QStringLiteral("Trend view"), this);
    trendAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(trendAction, &QAction::triggered, this, [this] {
        m_trendWindow->show();
        m_trendWindow->raise();
        m_trendWindow->activateWindow();
    });
    auto *copyAction = new QAction(QStringLiteral("Copy weight"), this);
    copyAction->setShortcut(QKeySequence::Copy);
    connect(copyAction, &QAction::triggered, this, &MainWindow::copyWeight);
    showRecording(false);

    // A text box with the focus copies its own selection: the window's
    // shortcut yields to it.
    for (QAction *action : {m_recordAction, trendAction, copyAction})
        addAction(action);
    m_valueDisplays[1]->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_valueDisplays[1], &QWidget::customContextMenuRequested, this,
            [this, trendAction, copyAction](const QPoint &at) {
                QMenu menu(this);
                menu.addActions({m_recordAction, trendAction, copyAction});
                menu.exec(m_valueDisplays[1]->mapToGlobal(at));
            });
}

bool MainWindow::startRecording(const QString &path)
{
    return m_session.recorder().start(path);
}

void MainWindow::askForRecordingFile()
{
    const QString path = platform::askFileToWrite(
        this, QStringLiteral("Record to file"),
        QDir(QDir::homePath()).filePath(QStringLiteral("kivora-weights.csv")),
        QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (!path.isEmpty())
        startRecording(path);
}

void MainWindow::showRecording(bool recording)
{
    m_recordAction->setText(recording ? QStringLiteral("Stop recording")
                                      : QStringLiteral("Record to file…"));
    const QString file = QFileInfo(m_session.recorder().path()).fileName();
    setWindowTitle(recording ? m_session.deviceName() + QStringLiteral(" — recording to ") + file
                             : m_session.deviceName());
}

void MainWindow::copyWeight()
{
    QGuiApplication::clipboard()->setText(m_valueDisplays[1]->text());
}

void MainWindow::connectSession()
{
    connect(&m_session.recorder(), &record::Recorder::recordingChanged, this,
            &MainWindow::showRecording);
    connect(&m_session.recorder(), &record::Recorder::failed, this, [this](const QString &message) {
        platform::warnOk(this, message, QStringLiteral("Recording"));
    });
    connect(&m_session, &session::ScaleSession::rowReceived, m_trendWindow, &TrendWindow::addRow);
    connect(&m_session, &session::ScaleSession::weightStale, m_trendWindow, &TrendWindow::addGap);
    connect(&m_session, &session::ScaleSession::configApplied, m_trendWindow,
            [this](const config::Config &config) {
                m_trendWindow->setSampleInterval(control::pollPeriodMs(config.sampleTime));
            });
    connect(&m_session, &session::ScaleSession::configApplied, this, &MainWindow::showConfig);
    connect(&m_session, &session::ScaleSession::statusChanged, this, &MainWindow::showStatus);
    connect(&m_session, &session::ScaleSession::serialDevicesListed, this,
            [this](const QString &devices) {
                m_serialDevices = devices;
                showStatusDetail();
            });
    connect(&m_session, &session::ScaleSession::controllerFound, this,
            &MainWindow::showControllerFound);
    connect(&m_session, &session::ScaleSession::weightReceived, this, &MainWindow::showWeight);
    connect(&m_session, &session::ScaleSession::weightStale, this, &MainWindow::showWeightStale);
    connect(&m_session, &session::ScaleSession::setValueReceived, this,
            [this](int index, const QString &shown) { m_setValueFields[index]->setText(shown); });
    connect(&m_session, &session::ScaleSession::saveFinished, this, &MainWindow::saveFinished);
}

void MainWindow::buildMainView()
{
    m_statusLine =
        boxedLabel(this, QStringLiteral("lblStatus"), QStringLiteral("--"), 735, 105, 7275, 360);
    m_statusLine->setFont(look::font(Face::Arial, 9.75));
    m_statusLine->setAutoFillBackground(true);

    m_setButton = button(this, QStringLiteral("cmdSet"), QStringLiteral("Set"), 105, 105, 540, 360);
    m_setButton->setFont(look::font(Face::SansSerif, 9.75, true));
    look::paint(m_setButton, SetColor);
    connect(m_setButton, &QPushButton::clicked, this, [this] {
        openPanel(m_settingsPanel, m_settingFields[1]);
        m_session.stopPolling();
    });

    for (int n = 1; n <= 2; ++n) {
        m_valueFrames[n] = frame(this, indexed("frmTemp", n), QStringLiteral("PV0%1:").arg(n),
                                 n == 1 ? 735 : 4620, 525, 3375, 2325);
        m_valueFrames[n]->setFont(look::font(Face::SansSerif, 8.25, true));
        look::paint(m_valueFrames[n], Black, FrameText);
        m_valueDisplays[n] = boxedLabel(m_valueFrames[n], indexed("lblTemp", n),
                                        QStringLiteral("-"), 420, 315, 2535, 750);
        m_valueDisplays[n]->setFont(look::font(Face::Arial, 27.75));
        look::paint(m_valueDisplays[n], Black, n == 1 ? LiveWeight : QColor(0, 255, 255));
        m_valueNames[n] =
            label(m_valueFrames[n], indexed("lblTempName", n), QString(), 420, 1260, 2535, 225);
        m_valueNames[n]->setAlignment(Qt::AlignCenter);
        look::paint(m_valueNames[n], White, Black);
    }
    m_valueFrames[2]->setEnabled(false);
    m_tareButton = button(m_valueFrames[1], QStringLiteral("cmdTere"), QStringLiteral("TARE"), 1575,
                          1680, 1380, 435);
    connect(m_tareButton, &QPushButton::clicked, &m_session, &session::ScaleSession::tare);
    button(m_valueFrames[2], QStringLiteral("Command1"), QStringLiteral("TARE"), 1575, 1680, 1380,
           435);

    m_helpButton =
        button(this, QStringLiteral("cmdHelp"), QStringLiteral("Hlp"), 105, 3045, 540, 330);
    m_helpButton->setFont(look::font(Face::SansSerif, 9.75, true));
    look::paint(m_helpButton, palette().color(QPalette::Inactive, QPalette::Highlight));
    connect(m_helpButton, &QPushButton::clicked, this,
            [this] { openPanel(m_helpPanel, m_closeHelpButton); });

    m_deviceCode =
        boxedLabel(this, QStringLiteral("lblDevCode"), QStringLiteral("???"), 735, 3045, 7260, 330);
    m_deviceCode->setFont(look::font(Face::SansSerif, 9.75));
    look::paint(m_deviceCode, Black, QColor(255, 255, 0));
}

void MainWindow::buildHelpPanel()
{
    m_helpPanel =
        frame(this, QStringLiteral("frmHelp"), QStringLiteral("Help:"), 120, 120, 7920, 3270);
    look::paint(m_helpPanel, palette().color(QPalette::Highlight), White);
    auto *text =
        element<QPlainTextEdit>(m_helpPanel, QStringLiteral("Text1"), 105, 210, 7590, 2430);
    text->setPlainText(HelpText);
    text->setReadOnly(true);
    look::paint(text, White, Black);
    m_closeHelpButton = button(m_helpPanel, QStringLiteral("cmdCloseHelp"), QStringLiteral("Close"),
                               6405, 2730, 1275, 360);
    m_closeHelpButton->setFont(look::font(Face::SansSerif, 9.75));
    look::paint(m_closeHelpButton, palette().color(QPalette::Inactive, QPalette::Highlight));
    connect(m_closeHelpButton, &QPushButton::clicked, this,
            [this] { closePanel(m_helpPanel, m_helpButton); });
    m_helpPanel->hide();
}

void MainWindow::buildSettingsPanel()
{
    m_settingsPanel =
        frame(this, QStringLiteral("frmSet"), QStringLiteral("Settings:"), 120, 120, 7890, 3270);
    m_settingsPanel->setFont(look::font(Face::SansSerif, 8.25, true));
    look::paint(m_settingsPanel, SettingsRed, White);

    auto *portFrame = frame(m_settingsPanel, QStringLiteral("Frame2"),
                            QStringLiteral("COM:    Baud:       DevPas:   STime:      ucApp:"), 105,
                            210, 7575, 540);
    const int boxX[] = {0, 105, 735, 1470, 2205, 2940};
    const int boxW[] = {0, 540, 645, 645, 645, 960};
    for (int i = 1; i <= 5; ++i)
        m_settingFields[i] = textBox(portFrame, indexed("txtSet1", i), QStringLiteral("-"), boxX[i],
                                     210, boxW[i], 240);
    m_settingFields[3]->setEnabled(false);
    m_settingFields[5]->setEnabled(false);

    auto *labelFrame = frame(m_settingsPanel, indexed("frmTempName", 1),
                             QStringLiteral("MyLabel1:"), 2880, 840, 1590, 645);
    m_labelFields[1] =
        textBox(labelFrame, indexed("txtTempName", 1), QString(), 105, 210, 1380, 285);
    m_labelFields[1]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_controllerFrame = frame(m_settingsPanel, QStringLiteral("Frame3"),
                              QStringLiteral("Arduino data:"), 105, 840, 2580, 2355);
    look::paint(m_controllerFrame, palette().color(QPalette::HighlightedText), Black);
    m_controllerFrame->setFont(look::font(Face::SansSerif, 8.25));
    m_controllerFrame->setEnabled(false);
    const char *labels[] = {"",           "Sensor typ (kg):", "Calibration factor", "SV03: Out1",
                            "SV04: Out2", "SV05: Out3",       "SV06: Out4"};
    // Numbers Kivora puts into a field itself are in the user's format, so
    // they read back as the same numbers ("1,000" where "," is the point).
    const QString initial[] = {
        QString(),           QStringLiteral("10"), QLocale().toString(1.0, 'f', 3),
        QStringLiteral("0"), QStringLiteral("0"),  QStringLiteral("0"),
        QStringLiteral("0")};
    for (int row = 1; row <= 6; ++row) {
        const int y = 240 * row;
        label(m_controllerFrame, QStringLiteral("Label%1").arg(row), QLatin1String(labels[row]),
              120, y, 1335, 255);
        m_setValueFields[row] = textBox(m_controllerFrame, QStringLiteral("txtSV0%1").arg(row),
                                        initial[row], 1440, y, 975, 255);
    }
    auto *readButton = button(m_controllerFrame, QStringLiteral("cmdRead"), QStringLiteral("Read"),
                              120, 1920, 1005, 330);
    auto *sendButton = button(m_controllerFrame, QStringLiteral("cmdSend"), QStringLiteral("Send"),
                              1440, 1920, 1005, 330);
    connect(readButton, &QPushButton::clicked, &m_session, &session::ScaleSession::readSetValues);
    connect(sendButton, &QPushButton::clicked, this, &MainWindow::sendSetValues);

    auto *saveButton = button(m_settingsPanel, QStringLiteral("cmdExit"),
                              QStringLiteral("SAVE-CLOSE"), 6090, 2625, 1590, 435);
    connect(saveButton, &QPushButton::clicked, this, &MainWindow::saveAndClose);
    // Like the set values, usable once the controller has answered.
    m_calibrateButton = button(m_settingsPanel, QStringLiteral("cmdCalibrate"),
                               QStringLiteral("Calibrate…"), 4380, 2625, 1590, 435);
    m_calibrateButton->setEnabled(false);
    connect(m_calibrateButton, &QPushButton::clicked, this, &MainWindow::openCalibration);
    m_settingsPanel->hide();
}

void MainWindow::buildHiddenElements()
{
    auto *hidden = frame(this, QStringLiteral("frmNevidi"), QStringLiteral("frmNevidise:"), 240,
                         240, 5895, 3060);
    for (int n = 3; n <= 4; ++n) {
        m_valueFrames[n] = frame(hidden, indexed("frmTemp", n), QStringLiteral("PV%1:").arg(n),
                                 n == 3 ? 120 : 3000, 120, 2800, 1700);
        m_valueFrames[n]->setEnabled(false);
        button(m_valueFrames[n], QStringLiteral("Command%1").arg(n - 1), QStringLiteral("TARE"),
               120, 1200, 1380, 435);
        m_valueDisplays[n] = boxedLabel(m_valueFrames[n], indexed("lblTemp", n),
                                        QStringLiteral("-"), 120, 240, 2535, 750);
        look::paint(m_valueDisplays[n], Black, n == 3 ? QColor(255, 255, 0) : QColor(0, 255, 0));
        m_valueNames[n] =
            label(m_valueFrames[n], indexed("lblTempName", n), QString(), 120, 1000, 2535, 225);
    }
    for (int i = 2; i <= 4; ++i) {
        auto *labelFrame =
            frame(hidden, indexed("frmTempName", i), QStringLiteral("MyLabel%1:").arg(i),
                  120 + 1500 * (i - 2), 1900, 1400, 600);
        m_labelFields[i] =
            textBox(labelFrame, indexed("txtTempName", i), QString(), 105, 210, 1200, 285);
    }
    for (int i = 1; i <= 4; ++i) {
        auto *factorFrame = frame(hidden, indexed("frmCor", i), QStringLiteral("xCor%1:").arg(i),
                                  120 + 1300 * (i - 1), 2500, 1200, 500);
        m_factorFields[i] = textBox(factorFrame, indexed("txtCor", i),
                                    QLocale().toString(1.0, 'f', 3), 105, 210, 1000, 255);
    }
    // Hidden buttons that carry two operations, as the other elements name them.
    auto *pauseButton = button(hidden, QStringLiteral("cmdKasnjenje"), QStringLiteral("Kasnjenje"),
                               4500, 1900, 1200, 300);
    connect(pauseButton, &QPushButton::clicked, &m_session.link(),
            &devicelink::DeviceLink::pauseAfterCommand);
    auto *probeButton = button(hidden, QStringLiteral("cmdInicijalizacija"), QStringLiteral("INIT"),
                               4500, 2300, 1200, 300);
    connect(probeButton, &QPushButton::clicked, &m_session.cycle(),
            &control::ConnectionCycle::initAndProbe);
    hidden->hide();
}

void MainWindow::showConfig(const config::Config &config)
{
    // Loaded or saved: the file in use may be another now.
    m_settingsFileNote = config::settingsFileNote();
    showStatusDetail();
    m_settingFields[1]->setText(text::integerAsText(config.comPort));
    m_settingFields[2]->setText(config.baud);
    m_settingFields[4]->setText(text::integerAsText(config.sampleTime));
    for (int i = 1; i <= 4; ++i) {
        m_labelFields[i]->setText(config.labels[i]);
        m_labelFields[i]->setCursorPosition(0);
        m_valueNames[i]->setText(config.labels[i]);
        m_factorFields[i]->setText(text::realAsText(config.factors[i]));
    }
}

void MainWindow::showStatus(const QString &text, control::StatusTone tone, const QString &detail)
{
    m_statusLine->setText(text);
    if (tone == control::StatusTone::Keep)
        return;
    const QColor color = look::statusColor(tone);
    if (m_statusLine->palette().color(QPalette::Window) != color)
        look::paint(m_statusLine, color);
    // Every reply comes with its status: the tooltip is built again only when
    // what it says changes.
    if (detail == m_statusDetail)
        return;
    m_statusDetail = detail;
    showStatusDetail();
}

void MainWindow::showStatusDetail()
{
    QString detail = m_statusDetail;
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
    m_statusLine->setToolTip(QStringLiteral("<p style='white-space:pre'>") + tip.toHtmlEscaped() +
                             QStringLiteral("</p>"));
}

void MainWindow::connectPublisher(publish::Publisher &publisher)
{
    connect(&m_session, &session::ScaleSession::rowReceived, &publisher,
            &publish::Publisher::addRow);
    connect(&publisher, &publish::Publisher::problemChanged, this, [this](const QString &problem) {
        m_publishProblem = problem;
        showStatusDetail();
    });
}

void MainWindow::showWeight(const QString &shown)
{
    m_valueDisplays[1]->setText(shown);
    if (m_valueDisplays[1]->palette().color(QPalette::WindowText) != LiveWeight)
        look::paint(m_valueDisplays[1], Black, LiveWeight);
}

// The last weight stays readable, greyed, so nobody takes it for a live one.
void MainWindow::showWeightStale()
{
    look::paint(m_valueDisplays[1], Black, StaleWeight);
}

void MainWindow::showControllerFound()
{
    m_deviceCode->setText(m_session.deviceName());
    m_controllerFrame->setEnabled(true);
    m_calibrateButton->setEnabled(true);
}

// A panel covers the main view: what lies under it can be neither clicked
// nor reached with Tab, Space or Enter until it closes.
void MainWindow::openPanel(QGroupBox *panel, QWidget *focus)
{
    for (QPushButton *covered : {m_setButton, m_helpButton, m_tareButton}) {
        covered->setFocusPolicy(Qt::NoFocus);
        covered->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    panel->show();
    panel->raise();
    focus->setFocus(Qt::OtherFocusReason);
}

void MainWindow::closePanel(QGroupBox *panel, QWidget *focus)
{
    panel->hide();
    if (m_helpPanel->isVisible() || m_settingsPanel->isVisible())
        return;
    for (QPushButton *covered : {m_setButton, m_helpButton, m_tareButton}) {
        covered->setFocusPolicy(Qt::StrongFocus);
        covered->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
    focus->setFocus(Qt::OtherFocusReason);
}

void MainWindow::saveAndClose()
{
    session::SettingsInput input;
    input.port = m_settingFields[1]->text();
    input.baud = m_settingFields[2]->text();
    input.sampleTime = m_settingFields[4]->text();
    for (int i = 1; i <= 4; ++i) {
        input.labels[i] = m_labelFields[i]->text();
        input.factors[i] = m_factorFields[i]->text();
    }
    if (!m_session.saveConfig(input))
        showInputError();
}

void MainWindow::saveFinished(bool saved, const QString &reason)
{
    if (saved) {
        closePanel(m_settingsPanel, m_setButton);
        return;
    }
    platform::warnOk(this,
                     QStringLiteral("The settings could not be saved to\r\n%1\r\n%2")
                         .arg(text::shownPath(m_session.iniPath()), reason),
                     QStringLiteral("Error Editor"));
}

void MainWindow::sendSetValues()
{
    std::array<QString, 7> fields;
    for (int n = 1; n <= 6; ++n)
        fields[n] = m_setValueFields[n]->text();
    if (!m_session.sendSetValues(fields))
        showInputError();
}

// Window-modal without a loop of its own: polling, replies and timers run on,
// and the window's own commands wait until the calibration lets go.
void MainWindow::openCalibration()
{
    if (m_calibrationDialog)
        return;
    m_calibrationDialog = new CalibrationDialog(m_session, this);
    m_calibrationDialog->setAttribute(Qt::WA_DeleteOnClose);
    m_calibrationDialog->open();
}

void MainWindow::showInputError()
{
    platform::warnOk(this, QStringLiteral("Error input data!\r\nPlease correct and retry."),
                     QStringLiteral("Error Editor"));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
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
    m_answeringClose = true;
    platform::askYesNoCancel(this, QStringLiteral("Do you want to close/exit App ?"),
                             QStringLiteral("Exit Dialog"), [this](platform::MessageAnswer answer) {
                                 m_askingToClose = false;
                                 if (answer != platform::MessageAnswer::Yes)
                                     return;
                                 m_session.shutdown();
                                 m_closeConfirmed = true;
                                 if (!m_answeringClose)
                                     close();
                             });
    m_answeringClose = false;
    // Answered before the call returned: this very request closes the window.
    if (m_closeConfirmed)
        event->accept();
}
