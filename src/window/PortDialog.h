#pragma once

#include "platform/SerialDevices.h"

#include <QDialog>
#include <optional>

class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// Chooses the device behind port N with the mouse: lists every serial device
// with what the system says of it (never opening one: that resets an Uno),
// shows what ports/comN leads to now, and links the device chosen there as
// --link does. The list follows devices being plugged and unplugged, and
// other programs taking and letting go of them, while it is open.
class PortDialog : public QDialog {
    Q_OBJECT
public:
    // portText: the COM field as typed; port: the number it stands for, if any.
    PortDialog(std::optional<int> port, const QString &portText, QWidget *parent = nullptr);

private:
    void showDevices(const QList<platform::SerialDevice> &devices);
    void lookAgain();
    void showPortLink();
    void watchFolders();
    void folderChanged(const QString &folder);
    void useSelected();
    void useOther();
    void use(const QString &device);
    void showProblem(const QString &text);

    std::optional<int> m_port;
    platform::SerialDeviceScan *m_scan = nullptr;
    QFileSystemWatcher *m_watcher = nullptr;
    QString m_lockFolder;
    QString m_portsFolder;
    QList<platform::SerialDevice> m_devices;

    QLabel *m_portLink = nullptr;
    QTreeWidget *m_deviceList = nullptr;
    QLabel *m_accessHint = nullptr;
    QPushButton *m_useButton = nullptr;
    QLineEdit *m_otherDevice = nullptr;
    QPushButton *m_useOtherButton = nullptr;
    QLabel *m_problem = nullptr;
};
