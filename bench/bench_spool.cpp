// What the spool costs the thread that polls and draws, and what a synced
// record costs. A Publisher whose broker is not there (nothing listens on its
// port) is fed a weight every 100 ms from the event loop, as the session's
// rows come, while a 5 ms timer notes how late each of its ticks runs: the
// latest tick is the longest a poll or a repaint waited. Its spool starts
// full (64 MB), in two states:
//   half delivered:  the first weight makes room by dropping 32 MB
//   one delivered:   the broker took a single record; every weight finds the
//                    spool full with almost nothing to drop
// The ticks run while the spool is read, as polling does. Also: how long
// start() and the reading take, how much memory opening the full spool
// takes, and an append with and without its sync. The folder should be on
// the disk the program would use (not a tmpfs, where a sync costs nothing).
//   bench_spool FOLDER
#include "publish/Publisher.h"
#include "publish/Spool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

QByteArray spoolRecord(quint64 sequence)
{
    const QByteArray number = QByteArray::number(sequence);
    const QByteArray payload = "{\"time\":\"2026-12-13T14:03:07.123+01:00\",\"weight\":" +
                               QByteArray::number(sequence % 1000) +
                               ".25,\"reply\":\"PV01=12.25\"}";
    const QByteArray check = QByteArray::number(qChecksum(number + ' ' + payload), 16);
    return number + ' ' + check.rightJustified(4, '0') + ' ' + payload + '\n';
}

// A spool at its limit, written in pieces; the mark says `delivered`. The
// number of records.
quint64 fillSpool(const QString &path, double deliveredShare)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    quint64 sequence = 0;
    qint64 size = 0;
    QByteArray piece;
    while (true) {
        const QByteArray next = spoolRecord(sequence + 1);
        if (size + next.size() > publish::Spool::DefaultLimit - 64)
            break;
        piece += next;
        size += next.size();
        ++sequence;
        if (piece.size() > 1 << 20)
            file.write(std::exchange(piece, {}));
    }
    file.write(piece);
    file.close();
    QFile mark(path + QStringLiteral(".mark"));
    mark.open(QIODevice::WriteOnly | QIODevice::Truncate);
    mark.write(QByteArray::number(std::max<quint64>(1, quint64(sequence * deliveredShare))) + '\n');
    return sequence;
}

qint64 peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct Stalls {
    double worst = 0;
    double median = 0;
    double startMs = 0; // Publisher::start() itself
    double readMs = 0;  // until the spool had been read, on the publishing thread
};

Stalls feedFullSpool(const QString &folder, double deliveredShare, int weights)
{
    const QString ini = folder + QStringLiteral("/scale.ini");
    fillSpool(publish::Spool::pathBeside(ini), deliveredShare);
    publish::BrokerSettings broker;
    broker.host = QStringLiteral("127.0.0.1");
    broker.port = 9; // discard: nothing listens there
    Stalls stalls;
    QElapsedTimer clock;
    clock.start();
    publish::Publisher publisher(broker, ini);
    std::atomic<qint64> readAt{0};
    QObject::connect(
        &publisher, &publish::Publisher::spoolRead, &publisher,
        [&](qsizetype) { readAt = clock.nsecsElapsed(); }, Qt::DirectConnection);
    QString error;
    if (!publisher.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return stalls;
    }
    stalls.startMs = double(clock.nsecsElapsed()) / 1e6;

    std::vector<double> late;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    qint64 last = clock.nsecsElapsed();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        late.push_back(std::max(0.0, double(now - last) / 1e6 - 5));
        last = now;
    });
    int fed = 0;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        publisher.addRow({QDateTime::currentDateTime(), 12.25, QStringLiteral("PV01=12.25")});
        if (++fed == weights)
            QTimer::singleShot(300, qApp, &QCoreApplication::quit);
    });
    last = clock.nsecsElapsed();
    tick.start(5);
    poll.start(100);
    QCoreApplication::exec();
    publisher.finish(0);
    stalls.readMs = double(readAt) / 1e6;
    std::sort(late.begin(), late.end());
    if (!late.empty()) {
        stalls.worst = late.back();
        stalls.median = late[late.size() / 2];
    }
    return stalls;
}

void row(const char *name, double value, const char *reference, double referenceValue,
         const char *note)
{
    std::printf("%-26s %9.2f | %-22s %9.2f | ratio %6.2f  %s\n", name, value, reference,
                referenceValue, referenceValue > 0 ? value / referenceValue : 0.0, note);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_spool FOLDER\n");
        return 2;
    }
    const double frame = 1000.0 / 60;
    for (const auto &[share, name] :
         {std::pair{0.5, "half delivered"}, std::pair{0.0, "one delivered"}}) {
        QTemporaryDir dir(QDir(QString::fromLocal8Bit(argv[1])).filePath("spool-XXXXXX"));
        resetPeak();
        const qint64 before = peakResidentKb();
        const Stalls stalls = feedFullSpool(dir.path(), share, 20);
        const QByteArray note = QByteArray("spool full, ") + name + ", 20 weights";
        row("poll_stall_worst_ms", stalls.worst, "one 60 Hz frame", frame, note.constData());
        row("poll_stall_median_ms", stalls.median, "one 60 Hz frame", frame, note.constData());
        if (share > 0) {
            row("publisher_start_ms", stalls.startMs, "one 60 Hz frame", frame,
                "taking the full spool: what start-up waits for");
            row("spool_read_ms", stalls.readMs, "one 60 Hz frame", frame,
                "reading it on the publishing thread, while polling goes on");
            row("spool_open_peak_mb", double(peakResidentKb() - before) / 1024, "the spool's size",
                double(publish::Spool::DefaultLimit) / (1024 * 1024),
                "growth of the peak resident memory");
        }
    }

    // One record as the spool appends it, with and without its sync.
    QTemporaryDir dir(QDir(QString::fromLocal8Bit(argv[1])).filePath("spool-XXXXXX"));
    const QByteArray payload = spoolRecord(1).sliced(7).chopped(1);
    constexpr int Count = 200;
    QElapsedTimer clock;
    {
        publish::Spool spool(dir.filePath(QStringLiteral("synced.mqtt-spool")));
        QString error;
        spool.open(&error);
        clock.start();
        for (int i = 0; i < Count; ++i)
            spool.append(payload);
    }
    const double synced = double(clock.nsecsElapsed()) / 1e3 / Count;
    QFile plain(dir.filePath(QStringLiteral("plain")));
    plain.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    clock.restart();
    for (int i = 0; i < Count; ++i)
        plain.write(spoolRecord(quint64(i) + 1));
    const double unsynced = double(clock.nsecsElapsed()) / 1e3 / Count;
    row("spool_append_us", synced, "one write, no sync", unsynced,
        "per record, on the publishing thread");
    return 0;
}
