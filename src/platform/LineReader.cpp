#include "platform/LineReader.h"

#include <QMetaObject>

#include <mutex>
#include <thread>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#else
#include <io.h>
#endif

namespace platform {

// What the reading thread shares with the reader: the reader while it
// exists. The thread holds its own reference, so this outlives a reader
// destroyed while a read still blocks.
struct LineReader::Channel {
    std::mutex mutex;
    LineReader *reader = nullptr;

    // Runs in the reader's thread, unless the reader is gone by then: its
    // posted calls go with it.
    template <class Call> void post(Call call)
    {
        const std::lock_guard lock(mutex);
        if (reader)
            QMetaObject::invokeMethod(
                reader, [reader = reader, call] { call(reader); }, Qt::QueuedConnection);
    }
};

namespace {

qsizetype readSome(int fd, char *buffer, unsigned size)
{
#ifdef Q_OS_UNIX
    for (;;) {
        const auto count = ::read(fd, buffer, size);
        if (count >= 0 || errno != EINTR)
            return count;
    }
#else
    return ::_read(fd, buffer, size);
#endif
}

} // namespace

void LineReader::readLines(int fd, const std::shared_ptr<Channel> &channel)
{
#ifdef Q_OS_UNIX
    // Ctrl+C and SIGTERM belong to the event loop's thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
#endif
    const auto deliver = [&channel](const QByteArray &bytes) {
        channel->post(
            [bytes](LineReader *reader) { emit reader->lineRead(QString::fromLocal8Bit(bytes)); });
    };
    QByteArray partial;
    char buffer[512];
    qsizetype count;
    while ((count = readSome(fd, buffer, sizeof buffer)) > 0) {
        partial.append(buffer, count);
        qsizetype end;
        while ((end = partial.indexOf('\n')) >= 0) {
            QByteArray line = partial.left(end);
            if (line.endsWith('\r'))
                line.chop(1);
            deliver(line);
            partial.remove(0, end + 1);
        }
        while (partial.size() >= MaxLineLength) {
            deliver(partial.left(MaxLineLength));
            partial.remove(0, MaxLineLength);
        }
    }
    if (!partial.isEmpty())
        deliver(partial);
    channel->post([](LineReader *reader) { emit reader->ended(); });
}

LineReader::LineReader(int fd, QObject *parent)
    : QObject(parent), m_fd(fd), m_channel(std::make_shared<Channel>())
{
    m_channel->reader = this;
}

LineReader::~LineReader()
{
    const std::lock_guard lock(m_channel->mutex);
    m_channel->reader = nullptr;
}

void LineReader::start()
{
    if (std::exchange(m_started, true))
        return;
    try {
        std::thread(readLines, m_fd, m_channel).detach();
    } catch (const std::system_error &) {
        // No thread to read with: as an input that cannot be read.
        QMetaObject::invokeMethod(this, &LineReader::ended, Qt::QueuedConnection);
    }
}

} // namespace platform
