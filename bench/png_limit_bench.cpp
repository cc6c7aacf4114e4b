// Opening a 261 KB PNG that really holds 16384 × 16383 black pixels: the decoder as the program uses it
// (refused from its header) side by side with the same bytes read the way it read them before the pixel
// limit (Qt's reader under a 1 GiB allocation limit, then converted to RGBA). Each case reports its
// peak memory growth.
#include "platform/errors.h"
#include "platform/png_codec.h"
#include "support/crafted_png.h"
#include "support/peak_memory.h"

#include <QBuffer>
#include <QImageReader>
#include <benchmark/benchmark.h>

namespace {

const QByteArray& oversized() {
    static const QByteArray bytes = crafted::black(16384, 16383);
    return bytes;
}

template <typename Open> void measure(benchmark::State& state, Open open) {
    const QByteArray& bytes = oversized();
    peak_memory::reset();
    const qint64 before = peak_memory::bytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(open(bytes));
    state.counters["peak_MiB"] = double(peak_memory::bytes() - before) / (1 << 20);
    state.counters["file_KB"] = double(bytes.size()) / 1000;
}

void checkedDecode(benchmark::State& state) {
    measure(state, [](const QByteArray& bytes) {
        try {
            return platform::png::decode(bytes).width();
        } catch (const OmbrixError&) {
            return 0;
        }
    });
}
BENCHMARK(checkedDecode)->Unit(benchmark::kMillisecond);

void formerDecode(benchmark::State& state) {
    measure(state, [](const QByteArray& bytes) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        const int limit = QImageReader::allocationLimit();
        QImageReader::setAllocationLimit(1024);
        const QImage image = reader.read().convertToFormat(QImage::Format_RGBA8888);
        QImageReader::setAllocationLimit(limit);
        return image.width();
    });
}
BENCHMARK(formerDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
