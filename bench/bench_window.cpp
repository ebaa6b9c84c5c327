// The window in this process, each figure beside a reference from the same run:
//   start-up            beside the floor program's own start-up
//   reply to screen     from the controller's write to the weight label's paint,
//                       beside one 60 Hz frame
//   commands on the wire the gaps between the six commands of "Read" and of
//                       "Send", beside a sender that sleeps exactly 100 ms
//   flood               weight lines at the full 115200-baud line rate
//   bench_window [FLOOD_SECONDS [REPLIES]]
#include "ProcessAge.h"
#include "PseudoTerminal.h"
#include "SimProcess.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramLocation.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

constexpr double FrameMs = 1000.0 / 60.0;
constexpr double PauseMs = 100.0;

// One monotonic clock for every timestamp, whichever thread takes it.
QElapsedTimer clock_;

double nowMs()
{
    return double(clock_.nsecsElapsed()) / 1e6;
}

// CPU time of the calling thread alone, in ms.
double threadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return NAN;
    std::sort(values.begin(), values.end());
    const qsizetype at = qsizetype(std::ceil(p / 100.0 * double(values.size()))) - 1;
    return values[std::clamp<qsizetype>(at, 0, values.size() - 1)];
}

double maximum(const QList<double> &values)
{
    return values.isEmpty() ? NAN : *std::max_element(values.begin(), values.end());
}

// name, figure, the reference it is measured against, their ratio, a note.
void printFigure(const char *name, double value, const char *reference, double referenceValue,
                 const QString &note = {})
{
    std::printf("%-26s %9.2f | %-22s %9.2f | ratio %6.2f  %s\n", name, value, reference,
                referenceValue, value / referenceValue, qPrintable(note));
}

struct Arrival {
    QByteArray command;
    double atMs;
};

// Gaps in ms between the commands of each run of six "SV0n" + mark: '?' for
// "Read", '=' for "Send".
QList<double> commandGaps(const QList<Arrival> &arrivals, char mark)
{
    QList<double> times, gaps;
    for (const Arrival &a : arrivals) {
        if (!a.command.startsWith("SV0") || a.command.size() < 5 || a.command[4] != mark)
            continue;
        if (a.command.startsWith("SV01"))
            times.clear();
        times << a.atMs;
        if (times.size() == 6)
            for (int i = 1; i < 6; ++i)
                gaps << times[i] - times[i - 1];
    }
    return gaps;
}

// The controller's end of two lines, in a thread of its own so that what it
// reads and writes is timestamped when it happens, not when the window's event
// loop gets round to it. The program's line answers like a controller, and on
// request sends weights unasked; the reference line only listens.
class LinePeer : public QObject {
public:
    LinePeer() : m_program(new PseudoTerminal(this)), m_reference(new PseudoTerminal(this))
    {
        connect(m_program, &PseudoTerminal::received, this,
                [this](const QByteArray &bytes) { take(m_programPartial, m_programIn, bytes); });
        connect(m_reference, &PseudoTerminal::received, this, [this](const QByteArray &bytes) {
            take(m_referencePartial, m_referenceIn, bytes);
        });
        m_spacing->setSingleShot(true);
        m_spacing->setTimerType(Qt::PreciseTimer);
        connect(m_spacing, &QTimer::timeout, this, &LinePeer::sendUnasked);
    }

    // In the peer's thread.
    bool open(const QString &programLink)
    {
        return m_program->open() && m_program->linkAt(programLink) && m_reference->open();
    }
    void close()
    {
        m_spacing->stop();
        m_program->close();
        m_program->removeLink();
        m_reference->close();
    }
    // Weights unasked, 40-60 ms apart so they meet every phase of the
    // program's own 0.5 s tick.
    void sendWeights(int count)
    {
        m_unaskedLeft = count;
        sendUnasked();
    }

    // From any thread.
    QString referenceDevice() const { return m_reference->devicePath(); }
    QList<Arrival> programArrivals() const
    {
        QMutexLocker lock(&m_mutex);
        return m_programIn;
    }
    QList<Arrival> referenceArrivals() const
    {
        QMutexLocker lock(&m_mutex);
        return m_referenceIn;
    }
    // When the weight was written, by its value; negative if never.
    double writtenAt(int weight) const
    {
        QMutexLocker lock(&m_mutex);
        return m_written.value(weight, -1.0);
    }
    int weightsLeft() const { return m_unaskedLeft; }

private:
    void take(QByteArray &partial, QList<Arrival> &arrivals, const QByteArray &bytes)
    {
        for (char c : bytes) {
            if (c != '\r') {
                partial += c;
                continue;
            }
            const QByteArray command = partial;
            partial.clear();
            {
                QMutexLocker lock(&m_mutex);
                arrivals.append({command, nowMs()});
            }
            if (&arrivals == &m_programIn)
                answer(command);
        }
    }

    void answer(const QByteArray &command)
    {
        static const QByteArray setValues[] = {"10", "1.000", "0", "0", "0", "0"};
        if (command == "AT")
            m_program->write("OK\r\n");
        else if (command == "PV01?")
            writeWeight();
        else if (command.size() == 5 && command.startsWith("SV0") && command[4] == '?')
            m_program->write(command.left(4) + '=' + setValues[(command[3] - '1') % 6] + "\r\n");
        else if (command.startsWith("SV0"))
            m_program->write(command + "\r\n");
    }

    // Each weight a whole number never sent before, so the label's text says
    // which reply it shows.
    void writeWeight()
    {
        const int weight = ++m_lastWeight;
        const QByteArray line = "PV01=" + QByteArray::number(weight) + ".00\r\n";
        const double at = nowMs();
        m_program->write(line);
        QMutexLocker lock(&m_mutex);
        m_written.insert(weight, at);
    }

    void sendUnasked()
    {
        if (m_unaskedLeft <= 0)
            return;
        writeWeight();
        --m_unaskedLeft;
        m_spacing->start(40 + int(QRandomGenerator::global()->bounded(21)));
    }

    PseudoTerminal *m_program;
    PseudoTerminal *m_reference;
    QByteArray m_programPartial, m_referencePartial;
    mutable QMutex m_mutex;
    QList<Arrival> m_programIn, m_referenceIn;
    QHash<int, double> m_written;
    int m_lastWeight = 1000;
    std::atomic<int> m_unaskedLeft{0};
    QTimer *m_spacing = new QTimer(this); // a child, so it moves with the peer's thread
};

// Times the paints of the weight label that show a new weight, and splits
// each time at the program's first wake-up for its serial port after the write
// (a socket notifier's event: the X connection is read in a thread of its own).
class PaintWatch : public QObject {
public:
    PaintWatch(QLabel *label, const LinePeer &peer) : m_label(label), m_peer(peer)
    {
        label->installEventFilter(this);
        qApp->installEventFilter(this);
    }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    const QList<double> &latencies() const { return m_latencies; }
    const QList<double> &toWakeUp() const { return m_toWakeUp; }
    // For each reply that took over a frame: the time before the program woke,
    // and the program's own (its event thread's) CPU time from then to the
    // paint. Small both, and the rest of the reply's time was spent waiting
    // for a core: the machine's, not the program's.
    struct Slow {
        double latency, beforeWakeUp, cpuAfterWakeUp;
    };
    const QList<Slow> &slow() const { return m_slow; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::SockAct) {
            m_wakeUps << nowMs();
            m_wakeUpCpu << threadCpuMs();
        }
        if (watched == m_label && event->type() == QEvent::Paint && m_label->text() != m_lastText) {
            const double paintedAt = nowMs();
            const double cpuAt = threadCpuMs();
            m_lastText = m_label->text();
            bool isNumber = false;
            const double shown = m_lastText.toDouble(&isNumber);
            const double written = isNumber ? m_peer.writtenAt(int(std::lround(shown))) : -1.0;
            if (written >= 0) {
                m_latencies << paintedAt - written;
                const auto woke = std::lower_bound(m_wakeUps.begin(), m_wakeUps.end(), written);
                if (woke != m_wakeUps.end()) {
                    m_toWakeUp << *woke - written;
                    if (paintedAt - written > FrameMs)
                        m_slow << Slow{paintedAt - written, *woke - written,
                                       cpuAt - m_wakeUpCpu[woke - m_wakeUps.begin()]};
                }
            }
        }
        return false;
    }

private:
    QLabel *m_label;
    const LinePeer &m_peer;
    QString m_lastText;
    QList<double> m_latencies;
    QList<double> m_wakeUps;
    QList<double> m_wakeUpCpu; // the event thread's CPU time at each wake-up
    QList<double> m_toWakeUp;
    QList<Slow> m_slow;
};

// Six commands, each followed by a sleep of exactly 100 ms, for as long as
// the flag is up: what the program's pauses would look like with no work and
// no event loop around them.
void referenceSender(const QString &device, const std::atomic<bool> &running)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return;
    while (running) {
        for (int n = 1; n <= 6 && running; ++n) {
            const QByteArray command = "SV0" + QByteArray::number(n) + "?\r";
            [[maybe_unused]] const auto written = ::write(fd, command.constData(), command.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(int(PauseMs)));
        }
    }
    ::close(fd);
}

template <class T> T *child(MainWindow &w, const char *name)
{
    T *found = w.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no element %s", name);
    return found;
}

template <class F> void inThread(QObject *object, F &&f)
{
    QMetaObject::invokeMethod(object, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

// Runs the event loop as the program's own does. QTest::qWait would not do:
// it sleeps 10 ms between passes, which delays every timer and every reply.
void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        runEventLoop(20);
    }
    return true;
}

double floorStartupMs()
{
    QProcess floor;
    floor.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_floor"),
                {QStringLiteral("startup")});
    if (!floor.waitForFinished(10000))
        return NAN;
    return floor.readAllStandardOutput().trimmed().toDouble();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    clock_.start();
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setQuitOnLastWindowClosed(false);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    platform::setMessageBoxHook(
        [](const platform::MessageRequest &) { return platform::MessageAnswer::Ok; });
    const int floodSeconds = argc > 1 ? QByteArray(argv[1]).toInt() : 20;
    const int replies = argc > 2 ? QByteArray(argv[2]).toInt() : 250;

    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("ports"));
    platform::ProgramLocation::set(dir.path(), QStringLiteral("kivora-bench"));
    const QString link = dir.filePath(QStringLiteral("ports/com1"));
    {
        // STime 1: a poll a second while the weights below come in.
        QFile ini(dir.filePath(QStringLiteral("kivora-bench.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return 1;
        ini.write("1,\"9600\",1\r\n\"Load\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n");
    }

    // Start-up: from the process's start until the window is on screen.
    auto window = std::make_unique<MainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return 1;
    const double startupMs = processAgeSeconds() * 1000.0;
    printFigure("start_to_window_ms", startupMs, "floor program", floorStartupMs());

    QThread peerThread;
    auto *peer = new LinePeer;
    peer->moveToThread(&peerThread);
    QObject::connect(&peerThread, &QThread::finished, peer, &QObject::deleteLater);
    peerThread.start(QThread::HighPriority);
    bool plugged = false;
    inThread(peer, [&] { plugged = peer->open(link); });
    if (!plugged)
        return 1;
    if (!waitUntil(
            [&] { return child<QLineEdit>(*window, "txtSV01")->parentWidget()->isEnabled(); },
            10000)) {
        std::fprintf(stderr, "bench_window: the window did not find the controller\n");
        return 1;
    }

    // Reply to screen: the program's own polls and weights sent unasked
    // between them, each timed from its write to the paint that shows it.
    // The watch goes before the window and the peer it points at.
    auto watch = std::make_unique<PaintWatch>(child<QLabel>(*window, "lblTemp(1)"), *peer);
    inThread(peer, [&] { peer->sendWeights(replies); });
    waitUntil([&] { return peer->weightsLeft() == 0; }, replies * 100 + 5000);
    runEventLoop(200);
    const QList<double> latencies = watch->latencies();
    const QList<double> toWakeUp = watch->toWakeUp();
    const QList<PaintWatch::Slow> slow = watch->slow();
    watch.reset();
    const QString count = QStringLiteral("n=%1").arg(latencies.size());
    printFigure("reply_to_screen_median_ms", percentile(latencies, 50), "60 Hz frame", FrameMs,
                count);
    printFigure("reply_to_screen_p99_ms", percentile(latencies, 99), "60 Hz frame", FrameMs,
                QStringLiteral("%1, max %2 ms (target: ratio <= 1)")
                    .arg(count)
                    .arg(maximum(latencies), 0, 'f', 1));
    // The part before the program runs at all: the line and the scheduler.
    printFigure("reply_to_wakeup_median_ms", percentile(toWakeUp, 50), "reply to screen",
                percentile(latencies, 50),
                QStringLiteral("p99 %1 ms").arg(percentile(toWakeUp, 99), 0, 'f', 2));
    // The replies over a frame: the program's own CPU time from its wake-up to
    // the paint, against their whole time. A small share: they waited for
    // a core (the machine); a large one: the program worked that long.
    if (!slow.isEmpty()) {
        QList<double> slowLatency, slowBefore, slowCpu;
        for (const PaintWatch::Slow &one : slow) {
            slowLatency << one.latency;
            slowBefore << one.beforeWakeUp;
            slowCpu << one.cpuAfterWakeUp;
        }
        printFigure("reply_over_frame_cpu_ms", maximum(slowCpu), "their time to screen",
                    percentile(slowLatency, 50),
                    QStringLiteral("%1 of %2 over a frame: the program's CPU from wake-up to "
                                   "paint at most (median %3 ms); before it woke, median %4 ms")
                        .arg(slow.size())
                        .arg(latencies.size())
                        .arg(percentile(slowCpu, 50), 0, 'f', 2)
                        .arg(percentile(slowBefore, 50), 0, 'f', 1));
    } else {
        std::printf("reply_over_frame: none of %lld replies took over a frame\n",
                    static_cast<long long>(latencies.size()));
    }

    // Commands on the wire: ten runs each of "Read" and "Send", while the
    // reference sender writes its runs of six on the other line.
    std::atomic<bool> referenceRunning{true};
    std::thread reference(referenceSender, peer->referenceDevice(), std::cref(referenceRunning));
    child<QPushButton>(*window, "cmdSet")->click();
    // Each run goes out whole (six commands 0.1 s apart) before the next click.
    for (int round = 0; round < 10; ++round) {
        child<QPushButton>(*window, "cmdRead")->click();
        runEventLoop(800);
        child<QPushButton>(*window, "cmdSend")->click();
        runEventLoop(800);
    }
    referenceRunning = false;
    reference.join();
    runEventLoop(200);
    const QList<double> readGaps = commandGaps(peer->programArrivals(), '?');
    const QList<double> sendGaps = commandGaps(peer->programArrivals(), '=');
    const QList<double> referenceGaps = commandGaps(peer->referenceArrivals(), '?');
    const double referenceMedian = percentile(referenceGaps, 50);
    for (const auto &[name, gaps] : {std::pair{"read", readGaps}, std::pair{"send", sendGaps}}) {
        const double median = percentile(gaps, 50);
        printFigure(qPrintable(QStringLiteral("%1_gap_median_ms").arg(QLatin1String(name))), median,
                    "sleeping sender", referenceMedian,
                    QStringLiteral("difference %1 ms (target <= 2), n=%2 and %3")
                        .arg(median - referenceMedian, 0, 'f', 2)
                        .arg(gaps.size())
                        .arg(referenceGaps.size()));
        printFigure(
            qPrintable(QStringLiteral("%1_gap_max_ms").arg(QLatin1String(name))), maximum(gaps),
            "sleeping sender", maximum(referenceGaps),
            QStringLiteral("min %1").arg(
                gaps.isEmpty() ? NAN : *std::min_element(gaps.begin(), gaps.end()), 0, 'f', 1));
    }

    window.reset(); // lets go of the port
    inThread(peer, [&] { peer->close(); });
    peerThread.quit();
    peerThread.wait();
    window = std::make_unique<MainWindow>();
    window->show();

    // A flood of weight lines at the line rate, and clicks meanwhile.
    SimProcess flood;
    if (!flood.start(link, {QStringLiteral("--flood")}))
        return 1;
    runEventLoop(4000); // found, flood running
    QPushButton *help = child<QPushButton>(*window, "cmdHelp");
    QPushButton *closeHelp = child<QPushButton>(*window, "cmdCloseHelp");
    QElapsedTimer clicked;
    QList<double> clickMs;
    QObject::connect(help, &QPushButton::clicked, [&] {
        clickMs << clicked.nsecsElapsed() / 1e6;
        closeHelp->click();
    });
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QString last = child<QLabel>(*window, "lblTemp(1)")->text();
    int changes = 0;
    while (wall.elapsed() < floodSeconds * 1000) {
        const QPoint centre = help->rect().center();
        clicked.start();
        QCoreApplication::postEvent(help, new QMouseEvent(QEvent::MouseButtonPress, centre,
                                                          help->mapToGlobal(centre), Qt::LeftButton,
                                                          Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(help, new QMouseEvent(QEvent::MouseButtonRelease, centre,
                                                          help->mapToGlobal(centre), Qt::LeftButton,
                                                          Qt::NoButton, Qt::NoModifier));
        runEventLoop(250);
        const QString now = child<QLabel>(*window, "lblTemp(1)")->text();
        changes += now != last;
        last = now;
    }
    const double cpuPercent = 100.0 * (cpuSeconds() - cpuBefore) / (wall.elapsed() / 1000.0);
    printFigure("flood_cpu_percent", cpuPercent, "limit", 25.0,
                QStringLiteral("115200 baud for %1 s; weight changed %2 times")
                    .arg(floodSeconds)
                    .arg(changes));
    printFigure("flood_click_max_ms", maximum(clickMs), "limit", 100.0,
                QStringLiteral("answered %1 of %2, median %3 ms")
                    .arg(clickMs.size())
                    .arg(wall.elapsed() / 250)
                    .arg(percentile(clickMs, 50), 0, 'f', 1));
    return 0;
}
