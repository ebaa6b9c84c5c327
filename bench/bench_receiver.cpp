// How fast received bytes become shown values: line assembly, the reply table,
// the number rule and real-as-text, without drawing. Compared with the fastest
// line the controller uses, 115200 baud = 11,520 bytes a second.
#include "link/ReplyTable.h"
#include "platform/LineAssembler.h"

#include <benchmark/benchmark.h>

namespace {

// 11,520 is 115200 / 10, taking ten bit times on the wire per byte.
constexpr double LineRateBytesPerSecond = 11520.0;

QByteArray traffic()
{
    QByteArray bytes;
    // Every value has five characters (12.00 up to 21.99), so each line is 12 bytes and the buffer
    // is 12,000 bytes.
    for (int i = 0; i < 1000; ++i)
        bytes += "PV01=" + QByteArray::number(12.0 + i * 0.01, 'f', 2) + "\r\n";
    return bytes;
}

void receiveAndShow(benchmark::State &state)
{
    const QByteArray bytes = traffic();
    platform::LineAssembler rx;
    qint64 lines = 0;
    // rx and lines live across iterations, so lines counts the lines of every iteration.
    for (auto _ : state) {
        for (char c : bytes) {
            if (auto line = rx.push(c)) {
                auto reply = devicelink::parseValueReply(*line);
                benchmark::DoNotOptimize(reply);
                ++lines;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.SetItemsProcessed(lines);
    // kIsRate divides by elapsed seconds; for example, 12,000 bytes per 1 ms iteration is 12 MB/s,
    // about 1042 times the line rate.
    state.counters["times_line_rate"] =
        benchmark::Counter(double(state.iterations() * bytes.size()) / LineRateBytesPerSecond,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(receiveAndShow)->Unit(benchmark::kMillisecond);

void assembleNoise(benchmark::State &state)
{
    QByteArray noise(1 << 20, '\0');
    // 7919 is odd, so every 256 consecutive bytes hold each byte value once, '\r' and '\n'
    // included.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919) & 0xff);
    platform::LineAssembler rx;
    for (auto _ : state)
        for (char c : noise)
            benchmark::DoNotOptimize(rx.push(c));
    state.SetBytesProcessed(state.iterations() * noise.size());
    state.counters["times_line_rate"] =
        benchmark::Counter(double(state.iterations() * noise.size()) / LineRateBytesPerSecond,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(assembleNoise)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
