#include "window/MainWindow.h"

#include "config/ConfigFile.h"
#include "link/ReplyTable.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramLocation.h"
#include "text/NumberText.h"
#include "window/Look.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>

using look::Face;
using look::place;

namespace {

const QColor Black(0, 0, 0);
const QColor White(255, 255, 255);
const QColor FrameText(255, 255, 192);
const QColor SetColor(255, 0, 255);
const QColor SettingsRed(192, 0, 0);

const QString HelpText = QStringLiteral(
    "- Set the COM port number (less then 20)\r\n"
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
    // A plain button, whatever colours the frame around it has.
    const QPalette standard = QApplication::palette();
    look::paint(b, standard.color(QPalette::Button), standard.color(QPalette::ButtonText));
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

    connect(&m_link, &devicelink::DeviceLink::lineReceived, this, &MainWindow::HandleDeviceLine);
    connect(&m_cycle, &control::ConnectionCycle::statusChanged, this, &MainWindow::showStatus);
    connect(&m_cycle, &control::ConnectionCycle::busyChanged, this, &MainWindow::setBusy);

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Load action.
    m_caption = QStringLiteral("Kivora: ") + platform::ProgramLocation::current().baseName;
    setWindowTitle(m_caption);
    lblStatus->setText(QStringLiteral("Status:"));
    StartSearch();
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
    m_cycle.stopAll();
    disconnect(&m_link, nullptr, this, nullptr);
}

void MainWindow::buildMainView()
{
    lblStatus =
        boxedLabel(this, QStringLiteral("lblStatus"), QStringLiteral("--"), 735, 105, 7275, 360);
    lblStatus->setFont(look::font(Face::Arial, 9.75));
    lblStatus->setAutoFillBackground(true);

    cmdSet = button(this, QStringLiteral("cmdSet"), QStringLiteral("Set"), 105, 105, 540, 360);
    cmdSet->setFont(look::font(Face::SansSerif, 9.75, true));
    look::paint(cmdSet, SetColor);
    connect(cmdSet, &QPushButton::clicked, this, [this] {
        frmSet->show();
        frmSet->raise();
        m_cycle.stopPolling();
    });

    for (int n = 1; n <= 2; ++n) {
        frmTemp[n] = frame(this, indexed("frmTemp", n), QStringLiteral("PV0%1:").arg(n),
                           n == 1 ? 735 : 4620, 525, 3375, 2325);
        frmTemp[n]->setFont(look::font(Face::SansSerif, 8.25, true));
        look::paint(frmTemp[n], Black, FrameText);
        lblTemp[n] =
            boxedLabel(frmTemp[n], indexed("lblTemp", n), QStringLiteral("-"), 420, 315, 2535, 750);
        lblTemp[n]->setFont(look::font(Face::Arial, 27.75));
        look::paint(lblTemp[n], Black, n == 1 ? QColor(0, 255, 0) : QColor(0, 255, 255));
        lblTempName[n] =
            label(frmTemp[n], indexed("lblTempName", n), QString(), 420, 1260, 2535, 225);
        lblTempName[n]->setAlignment(Qt::AlignCenter);
        look::paint(lblTempName[n], White, Black);
    }
    frmTemp[2]->setEnabled(false);
    cmdTere = button(frmTemp[1], QStringLiteral("cmdTere"), QStringLiteral("TARE"), 1575, 1680,
                     1380, 435);
    connect(cmdTere, &QPushButton::clicked, this, [this] {
        // With the port closed there is nothing to tare; the send simply fails.
        m_link.SendCommand(QStringLiteral("TARE"));
    });
    Command1 = button(frmTemp[2], QStringLiteral("Command1"), QStringLiteral("TARE"), 1575, 1680,
                      1380, 435);

    cmdHelp = button(this, QStringLiteral("cmdHelp"), QStringLiteral("Hlp"), 105, 3045, 540, 330);
    cmdHelp->setFont(look::font(Face::SansSerif, 9.75, true));
    look::paint(cmdHelp, palette().color(QPalette::Inactive, QPalette::Highlight));
    connect(cmdHelp, &QPushButton::clicked, this, [this] {
        frmHelp->show();
        frmHelp->raise();
    });

    lblDevCode =
        boxedLabel(this, QStringLiteral("lblDevCode"), QStringLiteral("???"), 735, 3045, 7260, 330);
    lblDevCode->setFont(look::font(Face::SansSerif, 9.75));
    look::paint(lblDevCode, Black, QColor(255, 255, 0));
}

void MainWindow::buildHelpPanel()
{
    frmHelp = frame(this, QStringLiteral("frmHelp"), QStringLiteral("Help:"), 120, 120, 7920, 3270);
    look::paint(frmHelp, palette().color(QPalette::Highlight), White);
    Text1 = element<QPlainTextEdit>(frmHelp, QStringLiteral("Text1"), 105, 210, 7590, 2430);
    Text1->setPlainText(HelpText);
    Text1->setReadOnly(true);
    look::paint(Text1, White, Black);
    cmdCloseHelp = button(frmHelp, QStringLiteral("cmdCloseHelp"), QStringLiteral("Close"), 6405,
                          2730, 1275, 360);
    cmdCloseHelp->setFont(look::font(Face::SansSerif, 9.75));
    look::paint(cmdCloseHelp, palette().color(QPalette::Inactive, QPalette::Highlight));
    connect(cmdCloseHelp, &QPushButton::clicked, frmHelp, &QWidget::hide);
    frmHelp->hide();
}

void MainWindow::buildSettingsPanel()
{
    frmSet =
        frame(this, QStringLiteral("frmSet"), QStringLiteral("Settings:"), 120, 120, 7890, 3270);
    frmSet->setFont(look::font(Face::SansSerif, 8.25, true));
    look::paint(frmSet, SettingsRed, White);

    Frame2 = frame(frmSet, QStringLiteral("Frame2"),
                   QStringLiteral("COM:    Baud:       DevPas:   STime:      ucApp:"), 105, 210,
                   7575, 540);
    const int boxX[] = {0, 105, 735, 1470, 2205, 2940};
    const int boxW[] = {0, 540, 645, 645, 645, 960};
    for (int i = 1; i <= 5; ++i)
        txtSet1[i] =
            textBox(Frame2, indexed("txtSet1", i), QStringLiteral("-"), boxX[i], 210, boxW[i], 240);
    txtSet1[3]->setEnabled(false);
    txtSet1[5]->setEnabled(false);

    frmTempName[1] =
        frame(frmSet, indexed("frmTempName", 1), QStringLiteral("MyLabel1:"), 2880, 840, 1590, 645);
    txtTempName[1] =
        textBox(frmTempName[1], indexed("txtTempName", 1), QString(), 105, 210, 1380, 285);
    txtTempName[1]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    Frame3 = frame(frmSet, QStringLiteral("Frame3"), QStringLiteral("Arduino data:"), 105, 840,
                   2580, 2355);
    look::paint(Frame3, palette().color(QPalette::HighlightedText), Black);
    Frame3->setFont(look::font(Face::SansSerif, 8.25));
    Frame3->setEnabled(false);
    const char *labels[] = {"",           "Sensor typ (kg):", "Calibration factor", "SV03: Out1",
                            "SV04: Out2", "SV05: Out3",       "SV06: Out4"};
    const char *initial[] = {"", "10", "1.000", "0", "0", "0", "0"};
    for (int row = 1; row <= 6; ++row) {
        const int y = 240 * row;
        label(Frame3, QStringLiteral("Label%1").arg(row), QLatin1String(labels[row]), 120, y, 1335,
              255);
        txtSV[row] = textBox(Frame3, QStringLiteral("txtSV0%1").arg(row),
                             QLatin1String(initial[row]), 1440, y, 975, 255);
    }
    cmdRead =
        button(Frame3, QStringLiteral("cmdRead"), QStringLiteral("Read"), 120, 1920, 1005, 330);
    cmdSend =
        button(Frame3, QStringLiteral("cmdSend"), QStringLiteral("Send"), 1440, 1920, 1005, 330);
    connect(cmdRead, &QPushButton::clicked, this, &MainWindow::readSetValues);
    connect(cmdSend, &QPushButton::clicked, this, &MainWindow::sendSetValues);

    cmdExit = button(frmSet, QStringLiteral("cmdExit"), QStringLiteral("SAVE-CLOSE"), 6090, 2625,
                     1590, 435);
    connect(cmdExit, &QPushButton::clicked, this, [this] {
        if (SaveConfig())
            frmSet->hide();
    });
    frmSet->hide();
}

void MainWindow::buildHiddenElements()
{
    frmNevidi = frame(this, QStringLiteral("frmNevidi"), QStringLiteral("frmNevidise:"), 240, 240,
                      5895, 3060);
    for (int n = 3; n <= 4; ++n) {
        frmTemp[n] = frame(frmNevidi, indexed("frmTemp", n), QStringLiteral("PV%1:").arg(n),
                           n == 3 ? 120 : 3000, 120, 2800, 1700);
        frmTemp[n]->setEnabled(false);
        button(frmTemp[n], QStringLiteral("Command%1").arg(n - 1), QStringLiteral("TARE"), 120,
               1200, 1380, 435);
        lblTemp[n] =
            boxedLabel(frmTemp[n], indexed("lblTemp", n), QStringLiteral("-"), 120, 240, 2535, 750);
        look::paint(lblTemp[n], Black, n == 3 ? QColor(255, 255, 0) : QColor(0, 255, 0));
        lblTempName[n] =
            label(frmTemp[n], indexed("lblTempName", n), QString(), 120, 1000, 2535, 225);
    }
    for (int i = 2; i <= 4; ++i) {
        frmTempName[i] =
            frame(frmNevidi, indexed("frmTempName", i), QStringLiteral("MyLabel%1:").arg(i),
                  120 + 1500 * (i - 2), 1900, 1400, 600);
        txtTempName[i] =
            textBox(frmTempName[i], indexed("txtTempName", i), QString(), 105, 210, 1200, 285);
    }
    for (int i = 1; i <= 4; ++i) {
        frmCor[i] = frame(frmNevidi, indexed("frmCor", i), QStringLiteral("xCor%1:").arg(i),
                          120 + 1300 * (i - 1), 2500, 1200, 500);
        txtCor[i] =
            textBox(frmCor[i], indexed("txtCor", i), QStringLiteral("1.000"), 105, 210, 1000, 255);
    }
    // Hidden buttons that carry two operations, as the other elements name them.
    cmdKasnjenje = button(frmNevidi, QStringLiteral("cmdKasnjenje"), QStringLiteral("Kasnjenje"),
                          4500, 1900, 1200, 300);
    connect(cmdKasnjenje, &QPushButton::clicked, this, &devicelink::DeviceLink::PauseAfterCommand);
    cmdInicijalizacija = button(frmNevidi, QStringLiteral("cmdInicijalizacija"),
                                QStringLiteral("INIT"), 4500, 2300, 1200, 300);
    connect(cmdInicijalizacija, &QPushButton::clicked, &m_cycle,
            &control::ConnectionCycle::InitAndProbe);
    frmNevidi->hide();
}

void MainWindow::showStatus(const QString &text, control::StatusTone tone, const QString &detail)
{
    lblStatus->setText(text);
    if (tone != control::StatusTone::Keep) {
        const QColor color = look::statusColor(tone);
        if (lblStatus->palette().color(QPalette::Window) != color)
            look::paint(lblStatus, color);
        // Tooltips guess rich text too; the system's words may hold a path with "<".
        lblStatus->setToolTip(detail.isEmpty() ? QString() : Qt::convertFromPlainText(detail));
    }
}

// While a command sequence runs, clicks and keys do not reach the window, so
// no second sequence can start inside its pauses. The window is not disabled
// outright: that would grey it out for a moment at every poll. Nested senders
// (a poll inside another command's pause) each count; input returns when the
// outermost is done.
void MainWindow::setBusy(bool busy)
{
    m_busyDepth += busy ? 1 : -1;
    if (busy && m_busyDepth == 1)
        qApp->installEventFilter(this);
    else if (!busy && m_busyDepth == 0)
        qApp->removeEventFilter(this);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::Shortcut:
        if (watched == this ||
            (watched->isWidgetType() && isAncestorOf(static_cast<QWidget *>(watched))))
            return true;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::StartSearch()
{
    LoadConfig();
    m_cycle.StartSearch();
}

void MainWindow::LoadConfig()
{
    m_iniPath = config::IniPath();
    const auto loaded = config::readConfigFile(m_iniPath);
    m_config = loaded.value_or(config::Config());
    if (!applyConfig() && loaded) {
        // The port refused the file's port number or line settings.
        m_config = config::Config();
        applyConfig();
    }
}

bool MainWindow::applyConfig()
{
    txtSet1[1]->setText(text::integerAsText(m_config.ComPort));
    bool ok = MSComm1.setCommPort(m_config.ComPort);
    if (ok) {
        txtSet1[2]->setText(m_config.Baud);
        ok = MSComm1.setSettings(m_config.Baud + QStringLiteral(",N,8,1"));
    }
    if (ok) {
        txtSet1[4]->setText(text::integerAsText(m_config.STime));
        for (int i = 1; i <= 4; ++i) {
            txtTempName[i]->setText(m_config.MyLabel[i]);
            txtTempName[i]->setCursorPosition(0);
            lblTempName[i]->setText(m_config.MyLabel[i]);
            txtCor[i]->setText(text::realAsText(m_config.xCor[i]));
        }
    }
    return ok;
}

bool MainWindow::SaveConfig()
{
    // Everything is converted before anything changes: a field that does not
    // convert leaves the port, the file and the panel as they are.
    config::Config next = m_config;
    const auto port = text::toInteger(txtSet1[1]->text());
    const auto sampleTime = text::toInteger(txtSet1[4]->text());
    bool ok = port && *port >= 1 && *port <= 255 && sampleTime;
    for (int i = 1; i <= 4 && ok; ++i) {
        const auto factor = text::toReal(txtCor[i]->text());
        ok = factor.has_value();
        if (ok)
            next.xCor[i] = *factor;
        next.MyLabel[i] = txtTempName[i]->text();
    }
    if (!ok) {
        showInputError();
        return false;
    }
    next.ComPort = *port;
    next.Baud = txtSet1[2]->text();
    next.STime = std::max<std::int16_t>(*sampleTime, 1);

    QString reason;
    if (!config::writeConfigFile(m_iniPath, next, &reason)) {
        platform::warnOk(this,
                         QStringLiteral("The settings could not be saved to\r\n%1\r\n%2")
                             .arg(QDir::toNativeSeparators(m_iniPath), reason),
                         QStringLiteral("Error Editor"));
        return false;
    }
    if (MSComm1.portOpen())
        MSComm1.setPortOpen(false);
    // Polling needs the port that was just closed; the search finds it again.
    m_cycle.stopPolling();
    m_config = next;
    StartSearch();
    return true;
}

void MainWindow::HandleDeviceLine(const QString &line)
{
    m_cycle.lineReceived();
    showStatus(QStringLiteral("COM:") + text::integerAsText(m_config.ComPort) +
                   QStringLiteral(" Baud:") + m_config.Baud + QStringLiteral(" COM data: ") + line,
               control::StatusTone::Data, {});
    if (line == QLatin1String("OK")) {
        lblDevCode->setText(m_caption);
        lblStatus->setText(QStringLiteral("Found: ") + line);
        m_cycle.controllerFound();
        showStatus(lblStatus->text(), control::StatusTone::Found, {});
        Frame3->setEnabled(true);
    }
    if (const auto reply = devicelink::parseValueReply(line)) {
        if (reply->target == devicelink::ValueReply::Weight)
            lblTemp[1]->setText(reply->shown);
        else
            txtSV[reply->target - devicelink::ValueReply::SetValue1 + 1]->setText(reply->shown);
    }
}

void MainWindow::readSetValues()
{
    for (int n = 1; n <= 6; ++n) {
        // A closed port sends nothing; there is nothing to read then.
        if (!m_link.SendCommand(QStringLiteral("SV0%1?").arg(n)))
            return;
    }
}

void MainWindow::sendSetValues()
{
    const auto sensorType = text::toInteger(txtSV[1]->text());
    const auto calibration = text::toReal(txtSV[2]->text());
    if (!sensorType || !calibration)
        return showInputError();

    setBusy(true);
    const QString commands[] = {
        QStringLiteral("SV01=") + text::integerAsText(*sensorType),
        QStringLiteral("SV02=") + text::realAsText(*calibration),
        QStringLiteral("SV03=") + txtSV[3]->text(),
        QStringLiteral("SV04=") + txtSV[4]->text(),
        QStringLiteral("SV05=") + txtSV[5]->text(),
        QStringLiteral("SV06=") + txtSV[6]->text(),
    };
    bool sent = true;
    for (const QString &command : commands) {
        sent = m_link.SendCommand(command);
        if (!sent)
            break;
    }
    setBusy(false);
    if (!sent)
        showInputError();
}

void MainWindow::showInputError()
{
    platform::warnOk(this, QStringLiteral("Error input data!\r\nPlease correct and retry."),
                     QStringLiteral("Error Editor"));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_askingToClose) {
        event->ignore();
        return;
    }
    m_askingToClose = true;
    const auto answer = platform::askYesNoCancel(
        this, QStringLiteral("Do you want to close/exit App ?"), QStringLiteral("Exit Dialog"));
    m_askingToClose = false;
    if (answer != platform::MessageAnswer::Yes) {
        event->ignore();
        return;
    }
    if (MSComm1.portOpen())
        MSComm1.setPortOpen(false);
    // Nothing may tick once the window is going; a command pause that is still
    // running returns as the application quits.
    m_cycle.stopAll();
    event->accept();
}
