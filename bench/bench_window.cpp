// The window against the virtual controller: start-up time, the pacing of
// "Read" and "Send" as the controller's log timestamps it, and a flood of
// weight lines at the full 115200-baud line rate (CPU share, click latency).
#include "SimProcess.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramLocation.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSerialPort>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace {

double processAgeSeconds()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double started = fields.value(19).toDouble() / double(::sysconf(_SC_CLK_TCK));
    return uptime.readAll().split(' ').first().toDouble() - started;
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Stats {
    double min, median, max;
};

Stats stats(QList<double> values)
{
    if (values.isEmpty())
        return {0, 0, 0};
    std::sort(values.begin(), values.end());
    return {values.first(), values[values.size() / 2], values.last()};
}

// Gaps in ms between the commands of each run of six "SV0n" + mark in the
// controller's log: mark '?' for "Read", '=' for "Send".
QList<double> commandGaps(const QString &logPath, char mark)
{
    QFile log(logPath);
    log.open(QIODevice::ReadOnly);
    QList<double> times, result;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const int space = line.indexOf(' ');
        const QByteArray command = line.mid(space + 1);
        if (space < 0 || !command.startsWith("SV0") || command.size() < 5 || command[4] != mark)
            continue;
        if (command.startsWith("SV01"))
            times.clear();
        times << line.left(space).toDouble();
        if (times.size() == 6)
            for (int i = 1; i < 6; ++i)
                result << (times[i] - times[i - 1]) * 1000.0;
    }
    return result;
}

template <class T> T *child(MainWindow &w, const char *name)
{
    return w.findChild<T *>(QString::fromLatin1(name));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setQuitOnLastWindowClosed(false);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    platform::setMessageBoxHook(
        [](const platform::MessageRequest &) { return platform::MessageAnswer::Ok; });
    const int floodSeconds = argc > 1 ? QByteArray(argv[1]).toInt() : 30;

    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("ports"));
    platform::ProgramLocation::set(dir.path(), QStringLiteral("kivora-bench"));
    const QString link = dir.filePath(QStringLiteral("ports/com1"));
    const QString logPath = dir.filePath(QStringLiteral("sim.log"));

    // Start-up: from the process's start until the window is on screen.
    auto window = std::make_unique<MainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return 1;
    std::printf("start_to_window_ms %.0f\n", processAgeSeconds() * 1000.0);

    SimProcess sim;
    if (!sim.start(link, {QStringLiteral("--log"), logPath}))
        return 1;
    QElapsedTimer wait;
    wait.start();
    while (!child<QLineEdit>(*window, "txtSV01")->parentWidget()->isEnabled() &&
           wait.elapsed() < 10000)
        QTest::qWait(20);

    // Pacing of the six commands of "Read" and of "Send", ten times each.
    child<QPushButton>(*window, "cmdSet")->click();
    for (int round = 0; round < 10; ++round) {
        child<QPushButton>(*window, "cmdRead")->click();
        QTest::qWait(200);
        child<QPushButton>(*window, "cmdSend")->click();
        QTest::qWait(200);
    }
    // A command the controller reads late makes the gap before it long and the
    // one after it short; two gaps together show what the sender kept.
    auto report = [](const char *name, const QList<double> &gaps) {
        QList<double> pairs;
        for (int i = 1; i < gaps.size(); ++i)
            if (i % 5 != 0) // both gaps within one run of six
                pairs << gaps[i - 1] + gaps[i];
        const Stats g = stats(gaps), p = stats(pairs);
        std::printf(
            "%s_gap_ms min %.1f median %.1f max %.1f (n=%lld); two gaps together: min %.1f\n", name,
            g.min, g.median, g.max, qint64(gaps.size()), p.min);
    };
    report("read", commandGaps(logPath, '?'));
    report("send", commandGaps(logPath, '='));
    // The log's own resolution: the same runs of six from a sender that keeps
    // exactly 100 ms (slept between writes, nothing else to do), timestamped the
    // same way. What this shows below 100 ms is the controller's read delay.
    window.reset(); // lets go of the port
    {
        QFile::remove(logPath);
        sim.stop();
        if (!sim.start(link, {QStringLiteral("--log"), logPath, QStringLiteral("--silent")}))
            return 1;
        QSerialPort line;
        line.setPortName(QFileInfo(link).canonicalFilePath());
        if (!line.open(QIODevice::ReadWrite))
            return 1;
        for (int round = 0; round < 10; ++round) {
            for (int n = 1; n <= 6; ++n) {
                line.write(QStringLiteral("SV0%1?\r").arg(n).toLatin1());
                line.flush();
                QThread::msleep(100);
            }
        }
        QTest::qWait(200);
        report("reference", commandGaps(logPath, '?'));
    }
    sim.stop();
    window = std::make_unique<MainWindow>();
    window->show();

    // A flood of weight lines at the line rate, and clicks meanwhile.
    SimProcess flood;
    if (!flood.start(link, {QStringLiteral("--flood")}))
        return 1;
    QTest::qWait(4000); // found, flood running
    QPushButton *help = child<QPushButton>(*window, "cmdHelp");
    QPushButton *closeHelp = child<QPushButton>(*window, "cmdCloseHelp");
    QElapsedTimer clicked;
    QList<double> latencies;
    QObject::connect(help, &QPushButton::clicked, [&] {
        latencies << clicked.nsecsElapsed() / 1e6;
        closeHelp->click();
    });
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    const QString weightBefore = child<QLabel>(*window, "lblTemp(1)")->text();
    int changes = 0;
    QString last = weightBefore;
    while (wall.elapsed() < floodSeconds * 1000) {
        const QPoint centre = help->rect().center();
        clicked.start();
        QCoreApplication::postEvent(help, new QMouseEvent(QEvent::MouseButtonPress, centre,
                                                          help->mapToGlobal(centre), Qt::LeftButton,
                                                          Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(help, new QMouseEvent(QEvent::MouseButtonRelease, centre,
                                                          help->mapToGlobal(centre), Qt::LeftButton,
                                                          Qt::NoButton, Qt::NoModifier));
        QTest::qWait(250);
        const QString now = child<QLabel>(*window, "lblTemp(1)")->text();
        changes += now != last;
        last = now;
    }
    const double cpu = cpuSeconds() - cpuBefore;
    const Stats latency = stats(latencies);
    std::printf("flood_cpu_percent %.1f over %d s\n", 100.0 * cpu / (wall.elapsed() / 1000.0),
                floodSeconds);
    std::printf(
        "flood_click_ms answered %lld of %lld, median %.1f max %.1f; weight changed %d times\n",
        qint64(latencies.size()), qint64(wall.elapsed() / 250), latency.median, latency.max,
        changes);
    return 0;
}
