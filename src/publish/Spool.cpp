#include "publish/Spool.h"

#include "text/NumberText.h"

#include "platform/FileSafety.h"

#include <QDir>

#include <algorithm>

namespace publish {

namespace {

QByteArray checksum(QByteArrayView sequence, QByteArrayView payload)
{
    QByteArray both = sequence.toByteArray() + ' ' + payload.toByteArray();
    return QByteArray::number(qChecksum(both), 16).rightJustified(4, '0');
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
    QFile mark(markPath());
    if (mark.open(QIODevice::ReadOnly))
        m_delivered = m_savedMark = mark.readAll().trimmed().toULongLong();
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered) || !load()) {
        *error = QStringLiteral("Cannot keep weights for the broker in %1: %2.")
                     .arg(text::shownPath(m_file.fileName()), m_file.errorString());
        m_file.close();
        return false;
    }
    return true;
}

bool Spool::load()
{
    if (!m_file.seek(0))
        return false;
    const QByteArray contents = m_file.readAll();
    qint64 start = 0;
    while (start < contents.size()) {
        const qsizetype end = contents.indexOf('\n', start);
        if (end < 0)
            break;
        const QByteArrayView line = QByteArrayView(contents).sliced(start, end - start);
        const qsizetype space1 = line.indexOf(' ');
        const qsizetype space2 = space1 < 0 ? -1 : line.indexOf(' ', space1 + 1);
        if (space2 == space1 + 5) {
            const QByteArrayView sequenceText = line.first(space1);
            const QByteArrayView payload = line.sliced(space2 + 1);
            bool ok = false;
            const quint64 sequence = sequenceText.toULongLong(&ok);
            if (ok && line.sliced(space1 + 1, 4) == checksum(sequenceText, payload)) {
                if (sequence > m_delivered && sequence > m_last)
                    m_index.push_back({sequence, start, start + space2 + 1, payload.size()});
                m_last = std::max(m_last, sequence);
            }
        }
        start = end + 1;
    }
    m_last = std::max(m_last, m_delivered);
    m_size = start;
    // A record torn by a kill: the next one starts on a line of its own.
    return start == contents.size() || m_file.resize(start);
}

Spool::Added Spool::append(const QByteArray &payload)
{
    if (!m_file.isOpen())
        return Added::Failed;
    const QByteArray sequence = QByteArray::number(m_last + 1);
    const QByteArray header = sequence + ' ' + checksum(sequence, payload) + ' ';
    const QByteArray record = header + payload + '\n';
    if (m_size + record.size() > m_limit && deliveredBytes() > 0)
        compact();
    if (m_size + record.size() > m_limit)
        return Added::Full;
    // One write: a kill leaves this record whole or torn, never the ones before.
    // The seek is for Windows, where Append does not keep writes at the end
    // after after() has read from the middle.
    if (!m_file.seek(m_size) || m_file.write(record) != record.size()) {
        m_error = m_file.errorString();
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
    for (qint64 left = m_size - cut; ok && left > 0;) {
        const QByteArray chunk = m_file.read(std::min<qint64>(left, 1024 * 1024));
        ok = !chunk.isEmpty() && next.write(chunk) == chunk.size();
        left -= chunk.size();
    }
    QString syncFailure;
    ok = ok && next.flush() && platform::syncFile(next, &syncFailure);
    next.close();
    if (!ok) {
        m_error = syncFailure.isEmpty() ? next.errorString() : syncFailure;
        next.remove();
        return false;
    }
    // Closed first: Windows renames over no open file.
    m_file.close();
    const bool renamed = platform::renameOver(next.fileName(), m_file.fileName(), &m_error);
    if (!renamed)
        next.remove();
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        m_error = m_file.errorString();
        return false;
    }
    if (!renamed)
        return false;
    for (Entry &entry : m_index) {
        entry.start -= cut;
        entry.payload -= cut;
    }
    m_size -= cut;
    return true;
}

} // namespace publish
