#pragma once

#include "session/ScaleSession.h"

#include <QPointer>
#include <QWidget>
#include <array>

class CalibrationDialog;
class PortDialog;
class HelpPanel;
class HiddenElements;
class QGroupBox;
class QLabel;
class QPushButton;
class SettingsPanel;
class StatusLine;
class TrendWindow;
class WeightDisplay;
namespace publish {
class Publisher;
}

// The one window: the weight display, the status line, the help and settings
// panels. It shows what the scale session reports and hands the user's
// actions to it; each part is a class of its own, wired to the session here.
// Element arrays are indexed from 1, as labelled; every element carries its
// name as its object name.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    session::ScaleSession &session() { return m_session; }
    TrendWindow &trendWindow() { return *m_trendWindow; }

    // Records the weights to the file (appending); a failure is shown in a
    // message box that names the file and the reason.
    bool startRecording(const QString &path);
    // Publishes the weights recorded (every one, or one per weighing) through
    // the publisher; its problems show in the status line's tooltip.
    void connectPublisher(publish::Publisher &publisher);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMainView();
    void connectPanels();
    void connectSession();
    void showConfig(const config::Config &config);
    void showControllerFound();
    void openPanel(QGroupBox *panel, QWidget *focus);
    void closePanel(QGroupBox *panel, QWidget *focus);
    void saveAndClose();
    void saveFinished(bool saved, const QString &reason);
    void sendSetValues();
    void showInputError();
    void openCalibration();
    void openPortDialog();

    session::ScaleSession m_session;
    bool m_askingToClose = false;  // the closing question is open
    bool m_answeringClose = false; // inside the close request that asked it
    bool m_closeConfirmed = false; // answered Yes: the port is closed

    StatusLine *m_statusLine = nullptr;
    QPushButton *m_setButton = nullptr;
    QPushButton *m_helpButton = nullptr;
    std::array<WeightDisplay *, 3> m_weightDisplays{};
    QLabel *m_deviceCode = nullptr;

    HelpPanel *m_helpPanel = nullptr;
    SettingsPanel *m_settingsPanel = nullptr;
    HiddenElements *m_hiddenElements = nullptr;
    TrendWindow *m_trendWindow = nullptr;
    QPointer<CalibrationDialog> m_calibrationDialog;
    QPointer<PortDialog> m_portDialog;
};
