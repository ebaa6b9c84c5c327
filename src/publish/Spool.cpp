#include "publish/Spool.h"

#include "text/NumberText.h"

#include "platform/BackgroundThread.h"
#include "platform/FileSafety.h"

#include <QDir>
#include <QVarLengthArray>

#include <algorithm>

namespace publish {

namespace {

// Opening reads the file in pieces of this size, so a full spool never
// needs its own size in memory; no record is longer.
constexpr qint64 Piece = 1024 * 1024;

quint16 checksum(QByteArrayView sequence, QByteArrayView payload)
{
    QVarLengthArray<char, 512> both;
    both.append(sequence.data(), sequence.size());
    both.append(' ');
    both.append(payload.data(), payload.size());
    return qChecksum(QByteArrayView(both.data(), both.size()));
}

QByteArray checksumText(QByteArrayView sequence, QByteArrayView payload)
{
    return QByteArray::number(checksum(sequence, payload), 16).rightJustified(4, '0');
}

// Written beside, synced, renamed over: the old contents or the new, whole.
bool replaceFile(const QString &path, const QByteArray &contents, QString *error)
{
    QFile file(path + QStringLiteral(".new"));
    QString syncFailure;
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) &&
                    file.write(contents) == contents.size() &&
                    platform::syncFile(file, &syncFailure);
    file.close();
    if (!ok) {
        *error = syncFailure.isEmpty() ? file.errorString() : syncFailure;
        file.remove();
        return false;
    }
    if (platform::renameOver(file.fileName(), path, error))
        return true;
    file.remove();
    return false;
}

} // namespace

Spool::Spool(const QString &path, qint64 byteLimit) : m_file(path), m_limit(byteLimit) {}

Spool::~Spool()
{
    saveMark();
}

QString Spool::pathBeside(const QString &iniPath)
{
    QString base = iniPath;
    if (base.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive))
        base.chop(4);
    return base + QStringLiteral(".mqtt-spool");
}

bool Spool::open(QString *error)
{
    return openFile(error) && readKept(error);
}

bool Spool::openFile(QString *error)
{
    QFile mark(markPath());
    if (mark.open(QIODevice::ReadOnly)) {
        m_delivered = m_savedMark = mark.readAll().trimmed().toULongLong();
    } else if (mark.exists()) {
        // Taken as 0, it would send everything kept again.
        *error = QStringLiteral("Cannot read %1: %2.")
                     .arg(text::shownPath(markPath()), mark.errorString());
        return false;
    }
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        *error = QStringLiteral("Cannot keep weights for the broker in %1: %2.")
                     .arg(text::shownPath(m_file.fileName()), m_file.errorString());
        return false;
    }
    return true;
}

bool Spool::readKept(QString *error)
{
    if (m_file.isOpen() && load()) {
        m_read = true;
        return true;
    }
    m_error = m_file.errorString();
    *error = QStringLiteral("Cannot keep weights for the broker in %1: %2.")
                 .arg(text::shownPath(m_file.fileName()), m_error);
    m_file.close();
    return false;
}

bool Spool::load()
{
    if (!m_file.seek(0))
        return false;
    // One buffer for the whole file, each piece read into its end: a buffer
    // made and freed for every megabyte would map and unmap memory each time,
    // and each unmapping holds up every thread of the program, the polling
    // one too, while the system drops the pages.
    QByteArray buffer; // the file from bufferAt on, not yet taken
    buffer.reserve(2 * Piece + 1);
    qint64 bufferAt = 0;
    qint64 lineStart = 0;  // of the line being read
    bool overlong = false; // that line is longer than any record: junk
    while (true) {
        const qsizetype kept = buffer.size();
        buffer.resize(kept + Piece);
        const qint64 got = m_file.read(buffer.data() + kept, Piece);
        buffer.resize(kept + std::max<qint64>(got, 0));
        if (got <= 0) {
            if (got < 0)
                return false;
            break;
        }
        qsizetype from = 0;
        for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n', from)) {
            if (!overlong)
                takeRecord(QByteArrayView(buffer).sliced(from, end - from), bufferAt + from);
            overlong = false;
            from = end + 1;
            lineStart = bufferAt + from;
        }
        bufferAt += from;
        buffer.remove(0, from);
        if (buffer.size() > Piece) {
            overlong = true;
            bufferAt += buffer.size();
            buffer.resize(0); // keeps its memory
        }
    }
    m_last = std::max(m_last, m_delivered);
    m_size = lineStart;
    // A record torn by a kill: the next one starts on a line of its own.
    return bufferAt + buffer.size() == m_size || m_file.resize(m_size);
}

void Spool::takeRecord(QByteArrayView line, qint64 start)
{
    const qsizetype space1 = line.indexOf(' ');
    const qsizetype space2 = space1 < 0 ? -1 : line.indexOf(' ', space1 + 1);
    if (space2 != space1 + 5)
        return;
    const QByteArrayView sequenceText = line.first(space1);
    const QByteArrayView payload = line.sliced(space2 + 1);
    bool ok = false;
    bool checks = false;
    const quint64 sequence = sequenceText.toULongLong(&ok);
    if (ok)
        checks = line.sliced(space1 + 1, 4).toUShort(&ok, 16) == checksum(sequenceText, payload);
    if (!ok || !checks)
        return;
    if (sequence > m_delivered && sequence > m_last)
        m_index.push_back({sequence, start, start + space2 + 1, payload.size()});
    m_last = std::max(m_last, sequence);
}

bool Spool::reopen()
{
    if (m_file.isOpen())
        return true;
    if (m_file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        return true;
    m_error = m_file.errorString();
    return false;
}

Spool::Added Spool::append(const QByteArray &payload)
{
    // Numbered after the records kept, so never before they are read.
    if (!m_read) {
        m_error = QStringLiteral("the records kept have not been read");
        return Added::Failed;
    }
    // Closed when a compaction could not open the new file again.
    if (!reopen())
        return Added::Failed;
    const QByteArray sequence = QByteArray::number(m_last + 1);
    const QByteArray header = sequence + ' ' + checksumText(sequence, payload) + ' ';
    const QByteArray record = header + payload + '\n';
    // Room is made only once a quarter of the limit has been delivered: a
    // full spool the broker takes slowly would otherwise be copied whole
    // for each record.
    if (m_size + record.size() > m_limit && deliveredBytes() >= m_limit / 4)
        compact();
    if (m_size + record.size() > m_limit || !reopen())
        return m_file.isOpen() ? Added::Full : Added::Failed;
    // One write: a kill leaves this record whole or torn, never the ones
    // before. The seek is for Windows, where Append does not keep writes at
    // the end after after() has read from the middle. The sync is what lets
    // a power cut, too, lose no more than the record being written.
    QString syncFailure;
    if (!m_file.seek(m_size) || m_file.write(record) != record.size() ||
        !platform::syncFile(m_file, &syncFailure)) {
        m_error = syncFailure.isEmpty() ? m_file.errorString() : syncFailure;
        m_file.resize(m_size);
        return Added::Failed;
    }
    m_index.push_back({m_last + 1, m_size, m_size + header.size(), payload.size()});
    m_size += record.size();
    ++m_last;
    return Added::Kept;
}

QList<Spool::Record> Spool::after(quint64 sequence, int count)
{
    QList<Record> records;
    if (!m_read || !reopen())
        return records;
    auto it = std::upper_bound(m_index.begin(), m_index.end(), sequence,
                               [](quint64 s, const Entry &e) { return s < e.sequence; });
    for (; it != m_index.end() && records.size() < count; ++it) {
        if (!m_file.seek(it->payload))
            break;
        records.append({it->sequence, m_file.read(it->length)});
    }
    return records;
}

void Spool::setDelivered(quint64 sequence)
{
    if (sequence <= m_delivered)
        return;
    m_delivered = sequence;
    while (!m_index.empty() && m_index.front().sequence <= sequence)
        m_index.pop_front();
}

qint64 Spool::deliveredBytes() const
{
    return m_index.empty() ? m_size : m_index.front().start;
}

bool Spool::writeMark()
{
    if (m_delivered == m_savedMark)
        return true;
    if (!replaceFile(markPath(), QByteArray::number(m_delivered) + '\n', &m_error))
        return false;
    m_savedMark = m_delivered;
    return true;
}

bool Spool::saveMark()
{
    if (!writeMark())
        return false;
    const qint64 cut = deliveredBytes();
    if (m_file.isOpen() && cut >= m_compactAt && cut >= m_size - cut)
        return compact();
    return true;
}

// The records not yet delivered, copied to a new file that replaces the old.
bool Spool::compact()
{
    // The mark first: a file without records names no sequence to go on from.
    if (!writeMark())
        return false;
    const qint64 cut = deliveredBytes();
    QFile next(m_file.fileName() + QStringLiteral(".new"));
    bool ok = next.open(QIODevice::WriteOnly | QIODevice::Truncate) && m_file.seek(cut);
    // Up to the whole limit to copy and sync: it gives way to polling. One
    // buffer for every piece, as when reading.
    QString syncFailure;
    platform::runBehindPolling([&] {
        QByteArray chunk(Piece, Qt::Uninitialized);
        for (qint64 left = m_size - cut; ok && left > 0;) {
            const qint64 got = m_file.read(chunk.data(), std::min<qint64>(left, Piece));
            ok = got > 0 && next.write(chunk.constData(), got) == got;
            left -= got;
        }
        ok = ok && next.flush() && platform::syncFile(next, &syncFailure);
    });
    next.close();
    if (!ok) {
        m_error = syncFailure.isEmpty() ? next.errorString() : syncFailure;
        next.remove();
        return false;
    }
    // Closed first: Windows renames over no open file.
    m_file.close();
    if (!platform::renameOver(next.fileName(), m_file.fileName(), &m_error)) {
        next.remove();
        reopen();
        return false;
    }
    for (Entry &entry : m_index) {
        entry.start -= cut;
        entry.payload -= cut;
    }
    m_size -= cut;
    // Should it fail, the next append or read tries again.
    return reopen();
}

} // namespace publish
