#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

namespace platform {

// Lines from a file descriptor (standard input), read on a thread of its own
// and handed to the event loop. A blocking read works on every console, pipe
// and terminal Qt runs on; a socket notifier does not on a Windows console.
//
// The thread is never joined: a read still blocked when the program ends
// ends with the process, and a reader destroyed first is no longer told.
class LineReader : public QObject {
    Q_OBJECT
public:
    // A line longer than this arrives in pieces of this length.
    static constexpr qsizetype MaxLineLength = 4096;

    explicit LineReader(int fd, QObject *parent = nullptr);
    ~LineReader() override;

    // Starts reading; once only.
    void start();

signals:
    // A line without its end (LF or CR LF), in the local 8-bit encoding.
    void lineRead(const QString &line);
    // The input ended or cannot be read; a last line without its end comes
    // first. Nothing follows.
    void ended();

private:
    struct Channel;
    // The reading thread's whole work.
    static void readLines(int fd, const std::shared_ptr<Channel> &channel);

    int m_fd;
    bool m_started = false;
    std::shared_ptr<Channel> m_channel;
};

} // namespace platform
