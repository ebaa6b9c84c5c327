/*
 * Lists serial devices and links the chosen one to a numbered port through platform::linkPort. The
 * constructor builds the widgets and wires their signals, then starts a QFileSystemWatcher and a
 * device scan whose finished signal feeds showDevices. Later changes in the device folders, the
 * lock folder or the ports folder arrive in folderChanged, which rescans or rechecks the devices,
 * widens the watch and refreshes the link label. Picking a row or typing a path both end in use(),
 * which links and accepts the dialog, or shows why not and stays open. Without a port number
 * nothing can be linked.
 */
#include "window/PortDialog.h"

#include "platform/DataLocation.h"
#include "platform/PortLinks.h"
#include "platform/SystemRules.h"
#include "window/Elements.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Makes a button that carries its name as its object name, like every other element of the dialog.
QPushButton *dialogButton(const QString &name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Return belongs to the list and the path field, each to its own "Use":
    // a default button would take the key press as well.
    button->setAutoDefault(false);
    return button;
}

// showDevices and deviceRow fill cells by column index, so this order must match the texts
// platform::deviceRow returns. Column 0 holds the device path, which is read back as the key of a
// row.
const QStringList Columns{QStringLiteral("Device"),       QStringLiteral("Description"),
                          QStringLiteral("Manufacturer"), QStringLiteral("Serial number"),
                          QStringLiteral("by-id name"),   QStringLiteral("State")};
// Index of "by-id name" in Columns. Its cell gets the device's stable name as a tooltip, so this
// index must move if Columns does.
constexpr int StableNameColumn = 4;

} // namespace

// The watcher and the scan are set up only after every widget exists, because their slots write to
// the list and the labels. m_scan must exist before watchFolders, which asks it for its folders.
PortDialog::PortDialog(std::optional<int> port, const QString &portText, QWidget *parent)
    : QDialog(parent), m_port(port)
{
    setObjectName(QStringLiteral("frmPort"));
    setWindowTitle(port ? QStringLiteral("Device for port %1").arg(*port)
                        : QStringLiteral("Device for a port"));

    m_portLink = elements::plainLabel(QStringLiteral("lblPortLink"), {}, this);
    m_portLink->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = m_portLink->font();
    bold.setBold(true);
    m_portLink->setFont(bold);
    auto *caption = elements::plainLabel(
        QStringLiteral("lblDevices"),
        port ? QStringLiteral("Serial devices: double-click one, or select it and click Use, to "
                              "link it as port %1.")
                   .arg(*port)
             : QStringLiteral("Serial devices:"),
        this);
    caption->setWordWrap(true);

    m_deviceList = new QTreeWidget(this);
    m_deviceList->setObjectName(QStringLiteral("lstDevices"));
    m_deviceList->setColumnCount(int(Columns.size()));
    m_deviceList->setHeaderLabels(Columns);
    m_deviceList->setRootIsDecorated(false);
    m_deviceList->setUniformRowHeights(true);
    m_deviceList->setAllColumnsShowFocus(true);
    m_deviceList->header()->setStretchLastSection(true);

    m_accessHint = elements::plainLabel(QStringLiteral("lblAccess"), {}, this);
    m_accessHint->setWordWrap(true);
    m_accessHint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Shown by showDevices only when some device reports NoAccess.
    m_accessHint->hide();
    m_useButton = dialogButton(QStringLiteral("cmdUse"), QStringLiteral("Use"), this);
    // Enabled only by the selection handler below, and only when there is a port to link.
    m_useButton->setEnabled(false);

    auto *otherCaption = elements::plainLabel(QStringLiteral("lblOtherDevice"),
                                              QStringLiteral("Other device:"), this);
    m_otherDevice = new QLineEdit(this);
    m_otherDevice->setObjectName(QStringLiteral("txtOtherDevice"));
    m_otherDevice->setPlaceholderText(QStringLiteral("/dev/pts/3, /dev/ttyUSB0 ..."));
    otherCaption->setBuddy(m_otherDevice);
    m_useOtherButton = dialogButton(QStringLiteral("cmdUseOther"), QStringLiteral("Use"), this);
    m_useOtherButton->setEnabled(false);

    m_problem = elements::plainLabel(QStringLiteral("lblPortProblem"), {}, this);
    m_problem->setWordWrap(true);
    m_problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette red = m_problem->palette();
    red.setColor(QPalette::WindowText, QColor(192, 0, 0));
    m_problem->setPalette(red);
    m_problem->hide();
    auto *closeButton = dialogButton(QStringLiteral("cmdPortClose"), QStringLiteral("Close"), this);

    auto *useRow = new QHBoxLayout;
    useRow->addWidget(m_accessHint, 1);
    useRow->addWidget(m_useButton, 0, Qt::AlignRight | Qt::AlignTop);
    auto *otherRow = new QHBoxLayout;
    otherRow->addWidget(otherCaption);
    otherRow->addWidget(m_otherDevice, 1);
    otherRow->addWidget(m_useOtherButton);
    auto *closeRow = new QHBoxLayout;
    closeRow->addWidget(m_problem, 1);
    closeRow->addWidget(closeButton, 0, Qt::AlignRight | Qt::AlignBottom);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_portLink);
    layout->addWidget(caption);
    layout->addWidget(m_deviceList, 1);
    layout->addLayout(useRow);
    layout->addLayout(otherRow);
    layout->addLayout(closeRow);
    resize(820, 380);

    connect(m_deviceList, &QTreeWidget::itemSelectionChanged, this, [this] {
        // Without a port this stays false whatever is selected.
        m_useButton->setEnabled(m_port && !m_deviceList->selectedItems().isEmpty());
    });
    // A double-click, or Return on the current row.
    connect(m_deviceList, &QTreeWidget::itemActivated, this, &PortDialog::useSelected);
    connect(m_useButton, &QPushButton::clicked, this, &PortDialog::useSelected);
    connect(m_otherDevice, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_useOtherButton->setEnabled(m_port && !text.trimmed().isEmpty());
        // Any edit clears the last problem, since the message was about the path as it was typed
        // before.
        showProblem({});
    });
    connect(m_otherDevice, &QLineEdit::returnPressed, this, &PortDialog::useOther);
    connect(m_useOtherButton, &QPushButton::clicked, this, &PortDialog::useOther);
    connect(closeButton, &QPushButton::clicked, this, &PortDialog::reject);

    // Without a port number the link label explains why, and showPortLink leaves that text alone.
    if (!m_port)
        m_portLink->setText(QStringLiteral("COM: \"%1\" is not a port number from %2 to %3.")
                                .arg(portText)
                                .arg(platform::FirstPortNumber)
                                .arg(platform::LastPortNumber));
    m_portsFolder = platform::portsFolder(platform::DataLocation::current().folder);
    m_lockFolder = platform::serialLockFolder();
    m_scan = new platform::SerialDeviceScan(this);
    connect(m_scan, &platform::SerialDeviceScan::finished, this, &PortDialog::showDevices);
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &PortDialog::folderChanged);
    watchFolders();
    showPortLink();
    // The first scan starts last, once the watcher and the link label are in place; its result
    // comes back through finished into showDevices.
    m_scan->start();
}

// Folders that are not there yet (no USB serial device, no ports/) are
// watched once they come.
void PortDialog::watchFolders()
{
    // The device folders are asked for again on each call, so folders that appear later are picked
    // up.
    QStringList folders = m_scan->deviceFolders();
    folders << m_lockFolder;
    // ports/ itself, or where it will be made.
    folders << (QFileInfo(m_portsFolder).isDir() ? m_portsFolder
                                                 : QFileInfo(m_portsFolder).absolutePath());
    const QStringList watched = m_watcher->directories();
    for (const QString &folder : std::as_const(folders)) {
        // Only existing folders can be watched, and each is added once. If ports/ has not been
        // made yet, its parent is watched instead. When ports/ is created the parent changes,
        // folderChanged calls this again, and ports/ itself is added.
        if (!folder.isEmpty() && !watched.contains(folder) && QFileInfo(folder).isDir())
            m_watcher->addPath(folder);
    }
}

void PortDialog::folderChanged(const QString &folder)
{
    // A change in a device folder starts a new scan.
    if (m_scan->deviceFolders().contains(folder))
        m_scan->start(); // lists them again only if names came or went
    if (folder == m_lockFolder)
        lookAgain(); // a program took a device or let it go
    // Each change widens the watch and rereads the link, since ports/ or the link in it may have
    // come or gone.
    watchFolders();
    showPortLink();
}

void PortDialog::showPortLink()
{
    if (m_port)
        m_portLink->setText(platform::describeCurrentPortLink(*m_port));
}

void PortDialog::lookAgain()
{
    // Rechecks the state of the devices already listed, without a scan. canonicalFilePath resolves
    // links to the real device and is empty when the path no longer exists, so the listed path is
    // used instead.
    for (platform::SerialDevice &device : m_devices) {
        const QString canonical = QFileInfo(device.path).canonicalFilePath();
        device.status = platform::deviceStatusNow(canonical.isEmpty() ? device.path : canonical);
    }
    // Same paths as before, so showDevices only updates the row texts.
    showDevices(m_devices);
}

void PortDialog::showDevices(const QList<platform::SerialDevice> &devices)
{
    m_devices = devices;
    // One hint per distinct group. For example, two unreadable devices in the same group give a
    // single line.
    QStringList accessGroups;
    for (const platform::SerialDevice &device : devices) {
        const QString &group = device.status.accessGroup;
        if (device.status.state == platform::DeviceState::NoAccess && !accessGroups.contains(group))
            accessGroups << group;
    }

    // The same devices as shown: only their texts change, so a row being
    // clicked stays where it is, and so do the selection and the scrolling.
    bool sameDevices = m_deviceList->topLevelItemCount() == devices.size();
    // The placeholder row has no flags, so it never counts as a device.
    for (int row = 0; sameDevices && row < devices.size(); ++row)
        sameDevices = m_deviceList->topLevelItem(row)->flags() != Qt::NoItemFlags &&
                      m_deviceList->topLevelItem(row)->text(0) == devices[row].path;
    // An empty list must still be rebuilt. At first the list has 0 rows and there are 0 devices,
    // so sameDevices holds, but the placeholder row still has to be added.
    if (sameDevices && !devices.isEmpty()) {
        for (int row = 0; row < devices.size(); ++row) {
            QTreeWidgetItem *item = m_deviceList->topLevelItem(row);
            const QStringList texts = platform::deviceRow(devices[row]);
            for (int column = 0; column < texts.size(); ++column)
                item->setText(column, texts[column]);
            item->setToolTip(0, platform::describeDevice(devices[row]));
        }
    } else {
        // Rebuilding loses the selection, so the current row is remembered by its path and
        // reselected if that device is still listed.
        const QTreeWidgetItem *selected = m_deviceList->currentItem();
        const QString selectedPath = selected ? selected->text(0) : QString();
        m_deviceList->clear();
        for (const platform::SerialDevice &device : devices) {
            auto *item = new QTreeWidgetItem(m_deviceList, platform::deviceRow(device));
            item->setToolTip(0, platform::describeDevice(device));
            item->setToolTip(StableNameColumn, device.stableName);
            if (device.path == selectedPath) {
                m_deviceList->setCurrentItem(item);
                item->setSelected(true);
            }
        }
        if (devices.isEmpty()) {
            auto *none =
                new QTreeWidgetItem(m_deviceList, {QStringLiteral("No serial devices found.")});
            none->setFlags(Qt::NoItemFlags);
            // The placeholder can be neither selected nor activated, and it spans all columns.
            none->setFirstColumnSpanned(true);
        }
    }
    // Every column but the last fits its contents; the last one stretches, as set in the
    // constructor.
    for (int column = 0; column < m_deviceList->columnCount() - 1; ++column)
        m_deviceList->resizeColumnToContents(column);

    QStringList hints;
    for (const QString &group : std::as_const(accessGroups))
        hints << QStringLiteral("No access: run  %1  in a terminal, then log in again.")
                     .arg(platform::accessCommand(group));
    m_accessHint->setText(hints.join(QLatin1Char('\n')));
    m_accessHint->setVisible(!hints.isEmpty());
}

void PortDialog::useSelected()
{
    // Only real device rows can be selected; column 0 is the path handed to linkPort.
    const QList<QTreeWidgetItem *> selected = m_deviceList->selectedItems();
    if (!selected.isEmpty())
        use(selected.first()->text(0));
}

void PortDialog::useOther()
{
    const QString path = m_otherDevice->text().trimmed();
    // fromNativeSeparators turns backslashes into slashes before the path is linked.
    if (!path.isEmpty())
        use(QDir::fromNativeSeparators(path));
}

void PortDialog::use(const QString &device)
{
    // Double-click and Return still reach this point without a port, even though both Use buttons
    // stay disabled.
    if (!m_port)
        return;
    const platform::LinkResult result =
        platform::linkPort(*m_port, device, platform::DataLocation::current().folder);
    if (!result.ok) {
        // The old link stays; the dialog says why and stays open.
        showProblem(result.message);
        // The link label is reread so that it shows the link as it still stands after the failure.
        showPortLink();
        return;
    }
    // Closes the dialog as accepted once the link is made.
    accept();
}

void PortDialog::showProblem(const QString &text)
{
    m_problem->setText(text);
    // Empty text hides the label, which is how an edit clears an old problem.
    m_problem->setVisible(!text.isEmpty());
}
