// Fault soak, run by hand (scripts/soak): the real window against a controller
// whose line is pulled at awkward moments, flooded with noise, held by a second
// copy, or taken away. Prints what happened and exits non-zero on a fault.
#include "ControllerPeer.h"
#include "control/ConnectionCycle.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramLocation.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

// Counted across all soaks; main turns the count into the exit status.
int failures = 0;

// A fault is printed and counted, but the soak goes on, so one run reports every fault.
void check(bool ok, const char *what)
{
    if (!ok) {
        ++failures;
        std::printf("  FAULT: %s\n", what);
    }
}

// Reads VmRSS from the Linux proc status file. Where that file cannot be opened, 0 comes back and
// the memory checks compare 0 with 0.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// Each soak builds its own Bench: a temporary folder with a ports subfolder for the controller's
// link, the program's location pointed there and a settings file beside it. All of it goes when
// the Bench is destroyed.
struct Bench {
    QTemporaryDir dir;
    QString link;
    Bench()
    {
        QDir(dir.path()).mkpath(QStringLiteral("ports"));
        link = dir.filePath(QStringLiteral("ports/com1"));
        platform::ProgramLocation::set(dir.path(), QStringLiteral("kivora-soak"));
        QFile ini(dir.filePath(QStringLiteral("kivora-soak.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write("1,\"9600\",1\r\n\"Soak\",\"nc\",\"nc\",\"nc\"\r\n1,1,1,1\r\n");
    }
};

QString weightShown(MainWindow &w)
{
    // Reads the first frame's weight label by its object name, the same text a user sees.
    return w.findChild<QLabel *>(QStringLiteral("lblTemp(1)"))->text();
}

int timesShown(const QSignalSpy &statuses, const QString &text)
{
    // Counts the spied status changes whose first argument is exactly text.
    int n = 0;
    for (const auto &s : statuses)
        n += s.at(0).toString() == text;
    return n;
}

void unplugSoak(int cycles)
{
    std::printf("Cable pulled %d times at random moments, STime 1\n", cycles);
    Bench bench;
    // The peer is held through a pointer because each cycle replaces it with a fresh one on the
    // same link.
    auto peer = std::make_unique<ControllerPeer>();
    peer->plugIn(bench.link);
    peer->answerLikeAController();
    MainWindow w;
    w.show();
    check(peer->waitForAnother(QStringLiteral("PV01?"), 8000), "never polled");
    // Two seconds of steady polling pass before the memory baseline, so start-up allocation is not
    // counted as growth.
    QTest::qWait(2000);
    const long startKb = residentKb();

    auto *random = QRandomGenerator::global();
    QList<qint64> recoveries;
    int counts[4] = {};
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // Each of the four moments is equally likely, and counts tallies them for the report.
        const int moment = int(random->bounded(4));
        ++counts[moment];
        bool pulled = false;
        ControllerPeer *current = peer.get();
        if (moment == 0) { // half a reply, then nothing
            // pulled is local to this cycle. Capturing it by reference holds because the peer that
            // keeps the responder is replaced before the cycle ends.
            current->setResponder([current, &pulled](const QString &c) -> QByteArray {
                if (c == QLatin1String("PV01?") && !pulled) {
                    current->send("PV01=4");
                    pulled = true;
                    current->unplug();
                }
                return {};
            });
        } else if (moment == 1) { // a command just sent, its pause running
            // Whatever command comes first pulls the cable, during the pause the window keeps
            // after sending.
            current->setResponder([current, &pulled](const QString &) -> QByteArray {
                if (!pulled) {
                    pulled = true;
                    current->unplug();
                }
                return {};
            });
        } else if (moment == 2) {
            // A random delay under 600 ms makes the pull land at varying points of the Read.
            QTimer::singleShot(int(random->bounded(600)), current, [current, &pulled] {
                pulled = true;
                current->unplug();
            });
            // Clicking Read sends a command now rather than at the next poll.
            w.findChild<QPushButton *>(QStringLiteral("cmdRead"))->click();
        } else {
            QTest::qWait(int(random->bounded(1500)));
            pulled = true;
            current->unplug();
        }
        // Waits at most 4 s, 400 steps of 10 ms, for the pull. If none came, the old peer is
        // replaced anyway.
        for (int i = 0; i < 400 && !pulled; ++i)
            QTest::qWait(10);
        // The cable stays out for a random time under a second before it comes back.
        QTest::qWait(int(random->bounded(1000)));

        peer = std::make_unique<ControllerPeer>();
        peer->plugIn(bench.link);
        peer->answerLikeAController();
        QElapsedTimer back;
        back.start();
        // Recovery is timed from the new peer's plug-in to the first PV01? poll it receives.
        const bool ok = peer->waitForAnother(QStringLiteral("PV01?"), 10000);
        check(ok, "did not poll again after the cable came back");
        recoveries << back.elapsed();
        // After recovery, no command may be left waiting on the link.
        check(QTest::qWaitFor([&] { return !w.session().link().busy(); }, 1000),
              "commands left waiting");
    }
    QTest::qWait(1500);
    check(w.session().cycle().polling(), "not polling at the end");
    // The final weight has to be the one the last peer answers with.
    check(weightShown(w) == QStringLiteral("12.5"), "weight not shown at the end");
    std::sort(recoveries.begin(), recoveries.end());
    const long endKb = residentKb();
    std::printf("  moments: %d mid-line, %d mid-pause, %d during Read, %d idle\n", counts[0],
                counts[1], counts[2], counts[3]);
    // Median and maximum come from the sorted list, so with 50 cycles the median is entry 25.
    // value gives 0 rather than failing when no cycle ran.
    std::printf("  back to polling after replug: median %lld ms, max %lld ms\n",
                recoveries.value(recoveries.size() / 2), recoveries.value(recoveries.size() - 1));
    std::printf("  resident memory: %ld kB -> %ld kB (%+ld kB)\n", startKb, endKb, endKb - startKb);
    // Growth of 5120 kB or more over all the cycles counts as a fault.
    check(endKb - startKb < 5 * 1024, "memory grew by 5 MB or more");
}

void noiseSoak(bool withCr)
{
    std::printf("10 MB of random bytes %s\n", withCr ? "(with CRs)" : "(CR and LF removed)");
    Bench bench;
    ControllerPeer peer;
    peer.plugIn(bench.link);
    // The peer answers "77" before the noise and "12.50" after it, so seeing 12.5 proves the valid
    // replies got through, not an old value left on screen.
    peer.answerLikeAController("77");
    MainWindow w;
    w.show();
    check(peer.waitForAnother(QStringLiteral("PV01?"), 8000), "never polled");
    // An empty responder leaves the window's polls unanswered while the noise flows.
    peer.setResponder({});
    const long startKb = residentKb();
    auto *random = QRandomGenerator::global();
    QElapsedTimer clock;
    clock.start();
    // 10 MB in 64 KB chunks makes 160 chunks.
    for (int sent = 0; sent < 10 << 20; sent += 64 << 10) {
        QByteArray chunk(64 << 10, '\0');
        // fillRange fills quint32 words, one for each four bytes of the chunk.
        random->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        if (!withCr)
            chunk.replace('\r', 'x').replace('\n', 'x');
        peer.send(chunk);
        // Waits until the pty has handed over each chunk, so the sender does not run ahead of what
        // the window reads.
        while (peer.pty().pendingBytes() > 0)
            QTest::qWait(1);
    }
    QTest::qWait(500);
    const qint64 took = clock.elapsed();
    peer.answerLikeAController("12.50");
    QElapsedTimer back;
    back.start();
    // Checked every 20 ms for up to 8 s, so back.elapsed() shows how soon the weight came back.
    while (back.elapsed() < 8000 && weightShown(w) != QStringLiteral("12.5"))
        QTest::qWait(20);
    check(weightShown(w) == QStringLiteral("12.5"), "valid replies not shown after the noise");
    check(QTest::qWaitFor([&] { return !w.session().link().busy(); }, 1000),
          "commands left waiting");
    const long endKb = residentKb();
    std::printf("  sent in %lld ms; weight shown again %lld ms after valid replies resumed\n", took,
                back.elapsed());
    std::printf("  resident memory: %ld kB -> %ld kB (%+ld kB)\n", startKb, endKb, endKb - startKb);
    check(endKb - startKb < 5 * 1024, "memory grew by 5 MB or more");
}

void busyPort()
{
    std::printf("A second copy on the same port\n");
    Bench bench;
    ControllerPeer peer;
    peer.plugIn(bench.link);
    peer.answerLikeAController();
    // The first copy lives on the heap so it can be closed and destroyed mid-test. The second is
    // created only once the first polls, so it finds the port taken.
    auto first = std::make_unique<MainWindow>();
    check(peer.waitForAnother(QStringLiteral("PV01?"), 8000), "first copy never polled");
    MainWindow second;
    // Only the second copy's status changes are spied on.
    QSignalSpy statuses(&second.session().cycle(), &control::ConnectionCycle::statusChanged);
    QTest::qWait(8000);
    const int busy = timesShown(statuses, QStringLiteral("Port already open!"));
    // The busy port has to be reported at least twice in 8 s, showing that the second copy keeps
    // probing.
    check(busy >= 2, "second copy did not report the port in use each probe");
    first->close(); // answered Yes: the first copy lets go of the port
    first.reset();
    QElapsedTimer back;
    back.start();
    bool found = false;
    while (back.elapsed() < 8000 && !found) {
        QTest::qWait(20);
        // polling turning true means the second copy has opened the port.
        found = second.session().cycle().polling();
    }
    check(found, "second copy did not take over the port");
    std::printf(
        "  \"Port already open!\" %d times in 8 s; took over %lld ms after the first closed\n",
        busy, back.elapsed());
}

void missingPort()
{
    std::printf("The linked device disappears while polling (the link dangles), then reappears\n");
    Bench bench;
    auto peer = std::make_unique<ControllerPeer>();
    peer->plugIn(bench.link);
    peer->answerLikeAController();
    MainWindow w;
    QLabel *status = w.findChild<QLabel *>(QStringLiteral("lblStatus"));
    check(peer->waitForAnother(QStringLiteral("PV01?"), 8000), "never polled");
    // Closing the pty removes the device while the link in ports stays, so opening the link finds
    // nothing behind it.
    peer->pty().close(); // the device node goes, the user's link stays
    // The spy starts after the device is gone, so only the probes that follow are counted.
    QSignalSpy statuses(&w.session().cycle(), &control::ConnectionCycle::statusChanged);
    QTest::qWait(6000);
    const int invalid = timesShown(statuses, QStringLiteral("Invalid Port Number!"));
    check(invalid >= 2, "missing device not reported each probe");
    // Either message is accepted, since the last status may come from the failed open or from the
    // reply that never came.
    check(status->text() == QStringLiteral("Invalid Port Number!") ||
              status->text() == QStringLiteral("No response!"),
          "status does not show the missing port");
    peer = std::make_unique<ControllerPeer>();
    peer->plugIn(bench.link);
    peer->answerLikeAController();
    QElapsedTimer back;
    back.start();
    check(peer->waitForAnother(QStringLiteral("PV01?"), 8000),
          "did not recover when the device came back");
    std::printf(
        "  \"Invalid Port Number!\" %d times in 6 s; polling again %lld ms after it came back\n",
        invalid, back.elapsed());
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Windows come and go in every soak; without this, closing the last one would quit the
    // application.
    QApplication::setQuitOnLastWindowClosed(false);
    // Line buffering makes each progress line appear as soon as it is printed, even when the
    // output is piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Every message box is answered without a user: a question with Yes, anything else with Ok.
    platform::setMessageBoxHook([](const platform::MessageRequest &r) {
        return r.icon == platform::MessageIcon::Question ? platform::MessageAnswer::Yes
                                                         : platform::MessageAnswer::Ok;
    });
    // The first argument sets the number of unplug cycles; a missing, zero, negative or unreadable
    // one gives 50.
    const int cycles = argc > 1 ? QByteArray(argv[1]).toInt() : 50;
    unplugSoak(cycles > 0 ? cycles : 50);
    noiseSoak(true);
    noiseSoak(false);
    busyPort();
    missingPort();
    std::printf("%s\n", failures ? "FAULTS FOUND" : "no faults");
    // Exits with 1 when any check failed.
    return failures ? 1 : 0;
}
