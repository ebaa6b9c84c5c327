/*
 * Writes the program's messages to a stream in one of two forms, picked per message by checking
 * whether the stream is the journal's own. routeQtMessages() installs printQtMessage() as Qt's
 * handler. That handler maps the Qt type to a priority and passes Qt's formatted text to
 * printMessage(). printMessage() builds the bytes through messageLines() and writes them with an
 * immediate flush.
 */
#include "service/Messages.h"

#include <QDateTime>
#include <QStringList>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace service {

bool isJournalStream(std::FILE *stream)
{
#if defined(Q_OS_UNIX)
    const QByteArray named = qgetenv("JOURNAL_STREAM");
    if (named.isEmpty())
        return false;
    struct stat info {};
    if (::fstat(::fileno(stream), &info) != 0)
        return false;
    // A match needs both numbers: JOURNAL_STREAM "8:12345" names only a stream whose device is 8
    // and whose inode is 12345.
    return named == QByteArray::number(quint64(info.st_dev)) + ':' +
                        QByteArray::number(quint64(info.st_ino));
#else
    Q_UNUSED(stream);
    return false;
#endif
}

QByteArray messageLines(Priority priority, const QString &text, bool journal, Stamp stamp,
                        const QString &time)
{
    // The journal takes each line as an entry of its own, so each line needs
    // the prefix; a plain message keeps its lines together under one time.
    QByteArray bytes;
    if (journal) {
        // Warning gives "<4>", so the text "a\nb" becomes "<4>a\n<4>b\n".
        const QByteArray prefix = '<' + QByteArray::number(int(priority)) + '>';
        for (const QString &line : text.split(QLatin1Char('\n')))
            bytes += prefix + line.toUtf8() + '\n';
        return bytes;
    }
    if (stamp == Stamp::Time)
        bytes = time.toUtf8() + ' ';
    return bytes + text.toUtf8() + '\n';
}

void printMessage(std::FILE *stream, Priority priority, const QString &text, Stamp stamp)
{
    // The local time in ISO form is built only when a stamp is asked for.
    const QString time =
        stamp == Stamp::Time ? QDateTime::currentDateTime().toString(Qt::ISODate) : QString();
    const QByteArray bytes = messageLines(priority, text, isJournalStream(stream), stamp, time);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Flushed so the message shows at once, even when the stream is buffered.
    std::fflush(stream);
}

namespace {

Priority priorityOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return Priority::Debug;
    case QtInfoMsg:
        return Priority::Info;
    case QtWarningMsg:
        return Priority::Warning;
    case QtCriticalMsg:
    case QtFatalMsg:
        break;
    }
    // Critical, Fatal and any type the switch does not name all end here as Error.
    return Priority::Error;
}

void printQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // qFormatLogMessage() applies Qt's message pattern, so the text matches what Qt's own handler
    // would print.
    printMessage(stderr, priorityOf(type), qFormatLogMessage(type, context, text));
}

} // namespace

void routeQtMessages()
{
    qInstallMessageHandler(printQtMessage);
}

} // namespace service
