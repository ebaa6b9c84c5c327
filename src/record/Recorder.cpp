#include "record/Recorder.h"

#include "record/CsvRow.h"
#include "text/NumberText.h"

#include <QFileInfo>

namespace record {

namespace {

// Whether the file's last byte ends a line. A lone CR counts as torn: it may be
// the first half of a row's CR LF. A missing or unreadable file counts as ended.
bool endsWithLineEnd(const QString &path, qint64 size)
{
    QFile file(path);
    if (size <= 0 || !file.open(QIODevice::ReadOnly) || !file.seek(size - 1))
        return true;
    char last = 0;
    if (!file.getChar(&last))
        return true;
    return last == '\n';
}

// The columns the file was begun with; a new or unreadable file takes the current ones.
CsvColumns existingColumns(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return CsvColumns::Current;
    return columnsOf(file.readLine(256));
}

} // namespace

QByteArray appendOpening(const QString &path, qint64 size, const QByteArray &header)
{
    if (size == 0)
        return header;
    if (!endsWithLineEnd(path, size))
        return QByteArrayLiteral("\r\n"); // a row torn by a kill stays one broken row
    return {};
}

Recorder::Recorder(QObject *parent) : QObject(parent) {}

Recorder::~Recorder()
{
    m_file.close();
}

QString Recorder::refusal(const QString &path)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("No file name was given to record to.");
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("Cannot record to %1: it is a folder.").arg(text::shownPath(path));
    // A device or a pipe could block the window on opening, or never hold a file.
    if (info.exists() && !info.isFile())
        return QStringLiteral("Cannot record to %1: it is not a regular file.")
            .arg(text::shownPath(path));
    return {};
}

bool Recorder::start(const QString &path)
{
    stop();
    if (const QString why = refusal(path); !why.isEmpty()) {
        emit failed(why);
        return false;
    }
    m_file.setFileName(QFileInfo(path).absoluteFilePath());
    // Unbuffered: each row reaches the system with one write, and a failed
    // write (a full disk) shows at once instead of at some later flush.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        emit failed(QStringLiteral("Cannot record to %1: %2.")
                        .arg(text::shownPath(m_file.fileName()), m_file.errorString()));
        return false;
    }
    m_columns = existingColumns(m_file.fileName());
    if (!write(appendOpening(m_file.fileName(), m_file.size(), csvHeader(m_columns)))) {
        const QString message = writeFailure();
        m_file.close();
        emit failed(message);
        return false;
    }
    emit recordingChanged(true);
    return true;
}

void Recorder::stop()
{
    if (!m_file.isOpen())
        return;
    m_file.close();
    emit recordingChanged(false);
}

void Recorder::addRow(const WeightRow &row)
{
    if (!m_file.isOpen() || write(csvRow(row, m_columns)))
        return;
    const QString message = writeFailure();
    m_file.close();
    emit recordingChanged(false);
    emit failed(message);
}

bool Recorder::write(QByteArrayView bytes)
{
    // A write the disk cuts short reports what it wrote; writing the rest
    // then fails with the reason.
    while (!bytes.isEmpty()) {
        const qint64 written = m_file.write(bytes.data(), bytes.size());
        if (written <= 0)
            return false;
        bytes = bytes.sliced(written);
    }
    return true;
}

QString Recorder::writeFailure() const
{
    return QStringLiteral("Recording to %1 stopped: %2.")
        .arg(text::shownPath(m_file.fileName()), m_file.errorString());
}

} // namespace record
