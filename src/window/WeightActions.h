#pragma once

#include <QObject>

class QAction;
class QLabel;
class QWidget;
class TrendWindow;
namespace session {
class ScaleSession;
}

// Recording, one record per weighing, the trend view and copying the weight:
// shortcuts anywhere in the window and the weight display's context menu.
// None of them moves an element; while a recording runs, the window's title
// names its file.
class WeightActions : public QObject {
    Q_OBJECT
public:
    WeightActions(QWidget *window, session::ScaleSession &session, TrendWindow *trendWindow,
                  QLabel *weight);

signals:
    // Why the rows are not recorded as chosen (one per weighing, but the
    // controller reports no status); empty once they are.
    void recordingNoteChanged(const QString &note);

private:
    void askForRecordingFile();
    void showRecording(bool recording);

    QWidget *m_window;
    session::ScaleSession &m_session;
    QAction *m_recordAction = nullptr;
    QAction *m_recordStableAction = nullptr;
};
