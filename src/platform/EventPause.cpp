/*
 * Waits in a nested event loop, restarting a single-shot precise timer for whatever time the
 * elapsed clock says is still left.
 */
#include "platform/EventPause.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace platform {

void pauseProcessingEvents(std::chrono::milliseconds duration)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);

    const qint64 target = std::chrono::nanoseconds(duration).count();
    for (;;) {
        const qint64 leftNs = target - clock.nsecsElapsed();
        if (leftNs <= 0)
            return;
        // The remaining time is rounded up to whole milliseconds: 1,500,000 ns left waits 2 ms,
        // never 1, so no wake comes early.
        timer.start(std::chrono::milliseconds((leftNs + 999'999) / 1'000'000));
        loop.exec();
        if (timer.isActive())
            return; // someone else ended the loop: the application is quitting
    }
}

} // namespace platform
