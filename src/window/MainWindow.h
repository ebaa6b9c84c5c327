#pragma once

#include "session/ScaleSession.h"

#include <QPointer>
#include <QWidget>
#include <array>

class CalibrationDialog;
class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TrendWindow;
namespace publish {
class Publisher;
}

// The one window: the weight display, the status line, the help and settings
// panels. It shows what the scale session reports and hands the user's
// actions to it. Element arrays are indexed from 1, as labelled; every element
// carries its name as its object name.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    session::ScaleSession &session() { return m_session; }
    TrendWindow &trendWindow() { return *m_trendWindow; }

    // Records every weight to the file (appending); a failure is shown in a
    // message box that names the file and the reason.
    bool startRecording(const QString &path);
    // Publishes every weight through the publisher; its problems show in the
    // status line's tooltip.
    void connectPublisher(publish::Publisher &publisher);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMainView();
    void buildHelpPanel();
    void buildSettingsPanel();
    void buildHiddenElements();
    void buildWeightActions();
    void connectSession();
    void showRecording(bool recording);
    void askForRecordingFile();
    void copyWeight();
    void showConfig(const config::Config &config);
    void showStatus(const QString &text, control::StatusTone tone, const QString &detail);
    void showStatusDetail();
    void showWeight(const QString &shown);
    void showWeightStale();
    void showControllerFound();
    void openPanel(QGroupBox *panel, QWidget *focus);
    void closePanel(QGroupBox *panel, QWidget *focus);
    void saveAndClose();
    void saveFinished(bool saved, const QString &reason);
    void sendSetValues();
    void showInputError();
    void openCalibration();

    session::ScaleSession m_session;
    bool m_askingToClose = false;  // the closing question is open
    bool m_answeringClose = false; // inside the close request that asked it
    bool m_closeConfirmed = false; // answered Yes: the port is closed
    QString m_publishProblem;      // what keeps the weights from the broker, for the tooltip

    TrendWindow *m_trendWindow = nullptr;
    QAction *m_recordAction = nullptr;
    QLabel *m_statusLine = nullptr;
    QString m_statusDetail;     // why the status line says what it says, for its tooltip
    QString m_serialDevices;    // the serial devices there are, last listed
    QString m_settingsFileNote; // which file the settings came from, as last loaded
    QLabel *m_deviceCode = nullptr;
    QPushButton *m_setButton = nullptr;
    QPushButton *m_helpButton = nullptr;
    QPushButton *m_tareButton = nullptr;
    std::array<QGroupBox *, 5> m_valueFrames{};
    std::array<QLabel *, 5> m_valueDisplays{};
    std::array<QLabel *, 5> m_valueNames{};

    QGroupBox *m_helpPanel = nullptr;
    QPushButton *m_closeHelpButton = nullptr;

    QGroupBox *m_settingsPanel = nullptr;
    std::array<QLineEdit *, 6> m_settingFields{}; // port, baud, password, sample time, app
    std::array<QLineEdit *, 5> m_labelFields{};
    QGroupBox *m_controllerFrame = nullptr;
    std::array<QLineEdit *, 7> m_setValueFields{};
    std::array<QLineEdit *, 5> m_factorFields{};
    QPushButton *m_calibrateButton = nullptr;
    QPointer<CalibrationDialog> m_calibrationDialog;
};
