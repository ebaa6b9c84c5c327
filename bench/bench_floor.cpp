// The least a Qt Widgets program does to show what Kivora shows while it
// polls, with no serial port: a window of the same size whose status line
// changes twice a second and whose weight changes once a poll. Kivora's CPU and
// memory are measured as ratios to it.
//   bench_floor POLL_MS [REPLY_MS]
//                         status twice a second, a weight every POLL_MS; with
//                         REPLY_MS the weight and its line come that long after
//                         the tick's own text, as a reply does, on a wake-up of
//                         their own; the tick's text is drawn with them, once,
//                         as Kivora draws it
//   bench_floor bare      one label changed twice a second, nothing else
//   bench_floor startup   prints ms from process start to the window shown
#include "ProcessAge.h"
#include "window/Look.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

namespace {

using look::Face;

QLabel *boxedLabel(QWidget *parent, int x, int y, int w, int h)
{
    auto *l = new QLabel(parent);
    look::place(l, x, y, w, h);
    l->setTextFormat(Qt::PlainText);
    l->setFrameShape(QFrame::Box);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("1500");
    const bool bare = mode == "bare";
    const int pollMs = mode.toInt();
    const int replyMs = argc > 2 ? QByteArray(argv[2]).toInt() : -1;
    if (!bare && mode != "startup" && pollMs <= 0) {
        std::fprintf(stderr, "usage: bench_floor POLL_MS | bare | startup\n");
        return 2;
    }

    QWidget window;
    window.setFixedSize(look::px(8025), look::px(3480));
    look::paint(&window, Qt::black);

    QLabel *status = boxedLabel(&window, 735, 105, 7275, 360);
    status->setFont(look::font(Face::Arial, 9.75));
    look::paint(status, look::ColorData);
    status->setText(QStringLiteral("Status:"));

    QLabel *weight = nullptr;
    if (!bare) {
        auto *frame = new QGroupBox(QStringLiteral("PV01:"), &window);
        look::place(frame, 735, 525, 3375, 2325);
        frame->setFont(look::font(Face::SansSerif, 8.25, true));
        look::paint(frame, Qt::black, QColor(255, 255, 192));
        weight = boxedLabel(frame, 420, 315, 2535, 750);
        weight->setFont(look::font(Face::Arial, 27.75));
        look::paint(weight, Qt::black, QColor(0, 255, 0));
        weight->setText(QStringLiteral("-"));
    }

    if (mode == "startup") {
        window.show();
        // Exposed: the first frame is on its way, as in Kivora's own figure.
        QElapsedTimer waited;
        waited.start();
        while (!window.windowHandle()->isExposed() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        std::printf("%.0f\n", processAgeSeconds() * 1000.0);
        return 0;
    }

    // Kivora's status line: a counter on every 0.5 s tick and the received
    // line after each poll, with the weight beside it.
    const int ticksPerPoll = bare ? 0 : qMax(1, pollMs / 500);
    int tick = 0;
    int sample = 0;
    QTimer ticker;
    ticker.setInterval(500);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const bool polls = !bare && tick + 1 >= ticksPerPoll;
        // The tick's text is drawn with the reply that follows it.
        if (polls && replyMs >= 0)
            status->setUpdatesEnabled(false);
        status->setText(QStringLiteral("STime:%1 STimer:%2").arg(ticksPerPoll - 1).arg(tick));
        if (!polls) {
            ++tick;
            return;
        }
        tick = 0;
        // A weight that moves a little, so every poll shows a new text.
        const QString text = QString::number(12.5 + 0.01 * (++sample % 7), 'f', 2);
        auto showReply = [=] {
            status->setUpdatesEnabled(true);
            status->setText(QStringLiteral("COM:1 Baud:9600 COM data: PV01=") + text);
            weight->setText(text);
        };
        if (replyMs < 0)
            showReply();
        else
            QTimer::singleShot(replyMs, Qt::PreciseTimer, status, showReply);
    });
    ticker.start();
    window.show();
    return app.exec();
}
