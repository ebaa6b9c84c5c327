#pragma once

#include "config/Config.h"
#include "control/ConnectionCycle.h"
#include "link/DeviceLink.h"
#include "platform/SerialControl.h"

#include <QWidget>
#include <array>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The one window: the weight display, the status line, the help and settings
// panels, and the actions behind them. It owns the settings, the serial port
// and the connection cycle. Element arrays are indexed from 1, as labelled.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void HandleDeviceLine(const QString &line);
    void StartSearch();
    void LoadConfig();
    bool SaveConfig();

    const config::Config &currentConfig() const { return m_config; }
    control::ConnectionCycle &cycle() { return m_cycle; }
    const platform::SerialControl &serialPort() const { return MSComm1; }
    bool inputBlocked() const { return m_busyDepth > 0; }

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMainView();
    void buildHelpPanel();
    void buildSettingsPanel();
    void buildHiddenElements();
    bool applyConfig();
    void showStatus(const QString &text, control::StatusTone tone, const QString &detail);
    void setBusy(bool busy);
    void readSetValues();
    void sendSetValues();
    void showInputError();

    config::Config m_config;
    QString m_iniPath;
    platform::SerialControl MSComm1;
    devicelink::DeviceLink m_link{MSComm1};
    control::ConnectionCycle m_cycle{MSComm1, m_link, m_config};
    int m_busyDepth = 0;
    bool m_askingToClose = false;
    QString m_caption;

    QLabel *lblStatus = nullptr;
    QLabel *lblDevCode = nullptr;
    QPushButton *cmdSet = nullptr;
    QPushButton *cmdHelp = nullptr;
    QPushButton *cmdTere = nullptr;
    QPushButton *Command1 = nullptr;
    std::array<QGroupBox *, 5> frmTemp{};
    std::array<QLabel *, 5> lblTemp{};
    std::array<QLabel *, 5> lblTempName{};

    QGroupBox *frmHelp = nullptr;
    QPlainTextEdit *Text1 = nullptr;
    QPushButton *cmdCloseHelp = nullptr;

    QGroupBox *frmSet = nullptr;
    QGroupBox *Frame2 = nullptr;
    std::array<QLineEdit *, 6> txtSet1{};
    std::array<QGroupBox *, 5> frmTempName{};
    std::array<QLineEdit *, 5> txtTempName{};
    QGroupBox *Frame3 = nullptr;
    std::array<QLineEdit *, 7> txtSV{}; // txtSV01..txtSV06
    QPushButton *cmdRead = nullptr;
    QPushButton *cmdSend = nullptr;
    QPushButton *cmdExit = nullptr;

    QGroupBox *frmNevidi = nullptr;
    std::array<QGroupBox *, 5> frmCor{};
    std::array<QLineEdit *, 5> txtCor{};
    QPushButton *cmdKasnjenje = nullptr;
    QPushButton *cmdInicijalizacija = nullptr;
};
