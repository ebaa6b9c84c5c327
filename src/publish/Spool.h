#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <deque>

namespace publish {

// The weights on their way to the broker, kept on disk until it has them.
//
// An append-only file of records, each "<sequence> <CRC-16> <payload>\n",
// appended with one unbuffered write and synced as it comes, so a kill or a
// power cut loses at most the record being written; and "<file>.mark", the last sequence the broker
// acknowledged, replaced atomically (written, synced, renamed, the folder
// synced). The mark names a sequence rather than a place in the file, so the
// file can be rewritten without the delivered part (compacted) in any order
// with the mark and a kill in between loses nothing. A record that does not
// check (torn by a kill or a power cut) is skipped; a torn last record is cut
// off when the spool is opened.
//
// Bounded by the file's size: a record that would take it past the limit is
// refused (Full) and the records already kept stay, oldest first, so what the
// broker gets is complete up to the moment the spool filled. Room is made
// once the broker has a quarter of the limit.
class Spool {
public:
    struct Record {
        quint64 sequence = 0;
        QByteArray payload; // without line ends
    };
    enum class Added { Kept, Full, Failed };

    static constexpr qint64 DefaultLimit = 64 * 1024 * 1024;

    explicit Spool(const QString &path, qint64 byteLimit = DefaultLimit);
    ~Spool();

    // Reads what is kept, creating the file when missing: openFile() and
    // readKept() in one. False with the reason when the file cannot be used.
    bool open(QString *error);
    // Reads the mark and opens the file, creating it when missing: quick, so
    // a spool that cannot be used is known at once. Nothing is appended or
    // read until readKept() has read the records.
    bool openFile(QString *error);
    // Reads the records kept, which for a full spool takes a while.
    bool readKept(QString *error);
    Added append(const QByteArray &payload);
    QString errorString() const { return m_error; }

    // Up to count records after sequence, oldest first.
    QList<Record> after(quint64 sequence, int count);
    quint64 delivered() const { return m_delivered; }
    // The broker has every record up to sequence. Kept in memory until
    // saveMark().
    void setDelivered(quint64 sequence);
    // Makes the mark durable; rewrites the file without its delivered part once
    // that is the larger half and at least compactAt bytes.
    bool saveMark();
    bool markSaved() const { return m_delivered == m_savedMark; }

    qsizetype pending() const { return qsizetype(m_index.size()); }
    // The oldest record not yet delivered; 0 when none.
    quint64 firstPending() const { return m_index.empty() ? 0 : m_index.front().sequence; }
    qint64 fileSize() const { return m_size; }
    void setCompactAt(qint64 bytes) { m_compactAt = bytes; }
    QString path() const { return m_file.fileName(); }
    QString markPath() const { return m_file.fileName() + QStringLiteral(".mark"); }

    // "<folder>/<name>.mqtt-spool" beside "<folder>/<name>.ini".
    static QString pathBeside(const QString &iniPath);

private:
    struct Entry {
        quint64 sequence;
        qint64 start;   // of the record in the file
        qint64 payload; // of its payload
        qint64 length;  // of its payload
    };
    bool load();
    void takeRecord(QByteArrayView line, qint64 start);
    bool reopen();
    bool writeMark();
    bool compact();
    qint64 deliveredBytes() const;

    QFile m_file;
    qint64 m_limit;
    qint64 m_compactAt = 1024 * 1024;
    qint64 m_size = 0;
    quint64 m_delivered = 0;
    quint64 m_savedMark = 0;
    quint64 m_last = 0;
    std::deque<Entry> m_index; // the records not yet delivered
    QString m_error;
    bool m_read = false; // readKept() has read the file
};

} // namespace publish
