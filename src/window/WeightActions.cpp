/*
 * Builds the window's actions for recording, one record per weighing, the trend view and copying
 * the weight, and wires them to the session and its recorder. The record action toggles: it stops
 * a running recording, or asks for a file and starts one. The recorder's recordingChanged then
 * relabels the action and retitles the window through showRecording. The note on one record per
 * weighing is set when the session signals stabilityUnknown. It is cleared when the choice is
 * turned off or the controller reports that it speaks its status, and it leaves this object only
 * through recordingNoteChanged.
 */
#include "window/WeightActions.h"

#include "platform/FileDialogs.h"
#include "platform/MessageBoxes.h"
#include "session/ScaleSession.h"
#include "window/TrendWindow.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>

WeightActions::WeightActions(QWidget *window, session::ScaleSession &session,
                             TrendWindow *trendWindow, QLabel *weight)
    : QObject(window), m_window(window), m_session(session)
{
    // The action's text is set by showRecording below, before the action can be shown.
    m_recordAction = new QAction(window);
    m_recordAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(m_recordAction, &QAction::triggered, this, [this] {
        if (m_session.recorder().isRecording())
            m_session.recorder().stop();
        else
            askForRecordingFile();
    });
    // The rows recorded, published and written out, not the trend, which
    // shows every weight.
    m_recordStableAction = new QAction(QStringLiteral("One record per weighing"), window);
    m_recordStableAction->setObjectName(QStringLiteral("actRecordStable"));
    m_recordStableAction->setCheckable(true);
    // Turning the choice off clears any note before the session is told. Turning it on leaves the
    // note to the session's signals.
    connect(m_recordStableAction, &QAction::toggled, this, [this](bool onePerWeighing) {
        if (!onePerWeighing)
            emit recordingNoteChanged({});
        m_session.setRecordStable(onePerWeighing);
    });
    connect(&m_session, &session::ScaleSession::stabilityUnknown, this, [this] {
        emit recordingNoteChanged(
            QStringLiteral("One record per weighing: stability unknown (the controller reports "
                           "no status), so every weight is recorded"));
    });
    connect(&m_session, &session::ScaleSession::statusSupportChanged, this,
            [this](control::StatusSupport support) {
                // Other kinds of status support leave the note as it is.
                if (support == control::StatusSupport::Spoken)
                    emit recordingNoteChanged({});
            });
    auto *trendAction = new QAction(QStringLiteral("Trend view"), window);
    trendAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    // trendWindow is captured as a raw pointer, so it has to outlive these actions.
    connect(trendAction, &QAction::triggered, this, [trendWindow] {
        trendWindow->show();
        trendWindow->raise();
        trendWindow->activateWindow();
    });
    auto *copyAction = new QAction(QStringLiteral("Copy weight"), window);
    copyAction->setShortcut(QKeySequence::Copy);
    connect(copyAction, &QAction::triggered, this,
            [weight] { QGuiApplication::clipboard()->setText(weight->text()); });
    // Sets the record action's text and the window title before any recording starts.
    showRecording(false);

    // A text box with the focus copies its own selection: the window's
    // shortcut yields to it.
    for (QAction *action : {m_recordAction, trendAction, copyAction})
        window->addAction(action);
    // The menu is built anew at each request, so the check mark can be read from the session each
    // time. m_recordStableAction is not added to the window, so it can be reached only from this
    // menu.
    weight->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(weight, &QWidget::customContextMenuRequested, this,
            [this, weight, trendAction, copyAction](const QPoint &at) {
                // The choice may have come from the command line.
                m_recordStableAction->setChecked(m_session.recordStable());
                // The menu lives on the stack and exec blocks until it closes; the actions it
                // shows belong to the window and outlive it.
                QMenu menu(m_window);
                menu.addActions({m_recordAction, m_recordStableAction, trendAction, copyAction});
                menu.exec(weight->mapToGlobal(at));
            });

    connect(&m_session.recorder(), &record::Recorder::recordingChanged, this,
            &WeightActions::showRecording);
    connect(&m_session.recorder(), &record::Recorder::failed, this, [this](const QString &message) {
        platform::warnOk(m_window, message, QStringLiteral("Recording"));
    });
}

void WeightActions::askForRecordingFile()
{
    const QString path = platform::askFileToWrite(
        m_window, QStringLiteral("Record to file"),
        QDir(QDir::homePath()).filePath(QStringLiteral("kivora-weights.csv")),
        QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (!path.isEmpty())
        m_session.recorder().start(path);
}

void WeightActions::showRecording(bool recording)
{
    m_recordAction->setText(recording ? QStringLiteral("Stop recording")
                                      : QStringLiteral("Record to file…"));
    // The title is the device name alone, with the recording file's name, without its folder,
    // added while a recording runs.
    QString title = m_session.deviceName();
    if (recording)
        title +=
            QStringLiteral(" — recording to ") + QFileInfo(m_session.recorder().path()).fileName();
    m_window->setWindowTitle(title);
}
