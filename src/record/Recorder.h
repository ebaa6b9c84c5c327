#pragma once

#include "record/CsvRow.h"
#include "record/WeightRow.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>

namespace record {

// What goes before the first row appended to a CSV file of this size: the
// header when it is new or empty, a line end when its last row was torn off
// by a kill (so that row stays one broken row), otherwise nothing.
QByteArray appendOpening(const QString &path, qint64 size, const QByteArray &header);

// Records the weights received to a CSV file (see CsvRow.h). Each row goes to
// the file with one unbuffered write as it arrives, so a crash or a kill loses
// at most the row being written. An existing file is appended to, in the
// columns it was begun with.
//
// A file that cannot be opened or written (a full disk) ends the recording
// with failed(); whatever was written stays in the file.
class Recorder : public QObject {
    Q_OBJECT
public:
    explicit Recorder(QObject *parent = nullptr);
    ~Recorder() override;

    // Stops any recording, then records to path: appends to the file, writing
    // the header when the file is new or empty. False, after failed(), when
    // the path is refused or the file cannot be opened.
    bool start(const QString &path);
    void stop();

    bool isRecording() const { return m_file.isOpen(); }
    // The file being recorded to, as an absolute path; empty when not recording.
    QString path() const { return isRecording() ? m_file.fileName() : QString(); }

    // Why a path given by the user cannot be recorded to (empty, a folder, a
    // device); empty when it may be tried.
    static QString refusal(const QString &path);

public slots:
    void addRow(const record::WeightRow &row);

signals:
    // Recording started, or stopped by stop() or by a failure.
    void recordingChanged(bool recording);
    // Plain text naming the file and the reason.
    void failed(const QString &message);

private:
    bool write(QByteArrayView bytes);
    QString writeFailure() const;

    QFile m_file;
    CsvColumns m_columns = CsvColumns::Current;
};

} // namespace record
