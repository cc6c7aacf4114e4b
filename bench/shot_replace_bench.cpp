// Adding one arrow to a 5120 × 2880 screenshot that already holds ten marks (flatten, encode, coordinated
// atomic write), measured side by side with Qt's stock PNG writer saving the same flattened bitmap; and a
// small and a large mark added and undone, side by side with flattening and encoding the whole image each
// time, as every commit did before bands were kept.
#include "annotation/shot_document.h"
#include "busy_screen.h"
#include "platform/files.h"
#include "platform/png_codec.h"
#include "storage/screenshot_storage.h"

#include <QFile>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

using platform::Point;
using namespace Qt::StringLiterals;

namespace {

// The ten marks every measurement starts from; each call builds a new vector with the same
// contents, so a document can be put back to exactly this state between timings.
std::vector<Mark> tenMarks() {
    std::vector<Point> trail;
    // The pencil trail runs from x = 406 to x = 1600 in steps of 6 and swings up to 120 pixels
    // above and below y = 1800. Its last point also serves as the end of the pencil mark.
    for (int i = 1; i <= 200; ++i)
        trail.push_back({400.0 + i * 6, 1800 + 120 * std::sin(i * 0.1)});
    return {
        Mark(Tool::arrow, {600, 600}, {1400, 1100}, {}, Ink::red),
        Mark(Tool::box, {2100, 1350}, {4200, 2050}, {}, Ink::green, StrokeWeight::thick),
        Mark(Tool::line, {100, 2700}, {5000, 2600}, {}, Ink::blue, StrokeWeight::thin),
        Mark(Tool::pencil, {400, 1800}, trail.back(), {}, Ink::orange, trail),
        Mark(Tool::marker, {2200, 2400}, {3600, 2400}, {}, Ink::yellow, {{2900, 2410}, {3600, 2400}}),
        Mark(Tool::text, {3300, 900}, {3300, 900}, u"Вот здесь ошибка"_s, Ink::yellow),
        Mark(Tool::text, {700, 400}, {700, 400}, u"Проверить"_s, Ink::blue),
        Mark(Tool::cover, {4300, 2500}, {4900, 2700}, {}, Ink::red),
        Mark(Tool::arrow, {3000, 300}, {2400, 800}, {}, Ink::black, StrokeWeight::thick),
        Mark(Tool::box, {60, 60}, {480, 300}, {}, Ink::white),
    };
}

// Member order matters here: dir is built first because both paths are made from it, and it is
// destroyed last, so the folder outlives the document that writes into it.
struct Fixture {
    QTemporaryDir dir;
    QString shotPath = dir.filePath(u"Ombrix shot.png"_s);
    QString stockPath = dir.filePath(u"stock.png"_s);
    std::unique_ptr<ShotDocument> document;
    std::vector<Mark> marks = tenMarks();

    Fixture() {
        QFile file(shotPath);
        file.open(QIODevice::WriteOnly);
        file.write(platform::png::encode(busyScreen(5120, 2880)));
        file.close();
        // The document is opened from the bytes just written, so the file has to be complete and
        // closed before this.
        document =
            std::make_unique<ShotDocument>(QUrl::fromLocalFile(shotPath), platform::readFile(shotPath));
        document->replace(marks);
        // From here on marks holds eleven entries, the ten already saved plus one arrow. The
        // difference between the two lists is the edit that gets timed.
        marks.push_back(Mark(Tool::arrow, {4000, 1200}, {4600, 1700}, {}, Ink::red));
    }
};

// Set by main before the benchmarks run and used by them without a check. It is a pointer because
// a Fixture can't be built during static initialisation, before the QGuiApplication exists.
Fixture* fixture = nullptr;

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Both writers alternate within every iteration, so a change of load on the machine hits both alike.
void ReplaceVersusStockWriter(benchmark::State& state) {
    double ours = 0, stock = 0;
    const std::vector<Mark> before = tenMarks();
    for (auto _ : state) {
        // Not timed: it takes the arrow of the previous iteration off again, so the timed call
        // below always adds exactly one mark to ten.
        fixture->document->replace(before);
        const auto start = std::chrono::steady_clock::now();
        fixture->document->replace(fixture->marks);
        const auto replaced = std::chrono::steady_clock::now();
        if (!fixture->document->display().save(fixture->stockPath, "PNG"))
            state.SkipWithError("the stock writer failed");
        const auto saved = std::chrono::steady_clock::now();
        // Only the document's own write counts as iteration time. The stock writer's share goes
        // into a counter, and the reset above into neither.
        state.SetIterationTime(seconds(replaced - start));
        ours += seconds(replaced - start);
        stock += seconds(saved - replaced);
    }
    const double iterations = double(state.iterations());
    // Totals are in seconds, so 0.5 s over 10 iterations is reported as 50 ms.
    state.counters["replace_ms"] = ours / iterations * 1000;
    state.counters["stock_ms"] = stock / iterations * 1000;
    // Above 1 the document is the faster one: 2.0 s for the stock writer against 0.5 s for the
    // document gives 4.
    state.counters["speedup"] = stock / ours;
    state.counters["size_ratio"] =
        double(fixture->document->png().size()) / double(QFile(fixture->stockPath).size());
}

BENCHMARK(ReplaceVersusStockWriter)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// A commit as it was made before: the whole image flattened (into a reused bitmap) and encoded, then the
// same checked, durable write.
struct WholeImageWriter {
    // Filled by aggregate initialisation in this order. The caller must set written to the file's
    // present bytes before the first replace, or the comparison in there throws.
    QImage original;
    QString path;
    QByteArray written;
    QImage bitmap;

    void replace(const std::vector<Mark>& marks) {
        // Allocated on the first call only, so later calls are not charged for a new bitmap.
        if (bitmap.isNull())
            bitmap = QImage(original.size(), QImage::Format_RGBA8888);
        // Starts again from the unmarked pixels, so marks of the previous call don't remain. The
        // raw copy needs the original to have the bitmap's size and row layout: at four bytes a
        // pixel, 5120 × 2880 is 58,982,400 bytes.
        std::memcpy(bitmap.bits(), original.constBits(), std::size_t(original.sizeInBytes()));
        paintMarks(bitmap, marks);
        const QByteArray bytes = platform::png::encode(bitmap);
        ScreenshotStorage::coordinatedWrite(QUrl::fromLocalFile(path), true, [&](const QUrl&) {
            if (platform::readFile(path) != written)
                throw std::runtime_error("changed on disk");
            platform::writeFileAtomically(path, bytes);
        });
        // Updated only after the write, because the next call compares the file with it.
        written = bytes;
    }
};

// One more mark added, then undone, by the document and by the whole-image writer in turn.
void AddAndUndoVersusWholeImage(benchmark::State& state, Mark mark) {
    WholeImageWriter whole{fixture->document->original(), fixture->dir.filePath(u"whole.png"_s), {}, {}};
    // QFile::copy doesn't overwrite, so when the benchmark function is entered again the file of
    // the earlier round stays. Reading that file back, instead of taking the shot's bytes, keeps
    // the "changed on disk" check true in both cases.
    QFile::copy(fixture->shotPath, whole.path);
    whole.written = platform::readFile(whole.path);
    std::vector<Mark> base = tenMarks();
    std::vector<Mark> added = base;
    added.push_back(mark);
    // Not timed: the first add has to start from the ten marks, as each later one does after the
    // undo before it.
    fixture->document->replace(base);
    double add = 0, undo = 0, wholeAdd = 0, wholeUndo = 0;
    using Clock = std::chrono::steady_clock;
    // Each iteration leaves both files at the base marks, so the iterations are alike. Five time
    // stamps cut it into four adjoining spans: add, undo, whole add, whole undo.
    for (auto _ : state) {
        const auto t0 = Clock::now();
        fixture->document->replace(added);
        const auto t1 = Clock::now();
        fixture->document->replace(base);
        const auto t2 = Clock::now();
        whole.replace(added);
        const auto t3 = Clock::now();
        whole.replace(base);
        const auto t4 = Clock::now();
        // Only the document's add drives the iteration count; the other three spans are reported
        // through counters.
        state.SetIterationTime(seconds(t1 - t0));
        add += seconds(t1 - t0);
        undo += seconds(t2 - t1);
        wholeAdd += seconds(t3 - t2);
        wholeUndo += seconds(t4 - t3);
    }
    // Both writers finished with the base marks, so their files must match byte for byte;
    // otherwise the times would compare different work.
    if (platform::readFile(whole.path) != fixture->document->png())
        state.SkipWithError("the two writers disagree");
    const double n = double(state.iterations());
    state.counters["add_ms"] = add / n * 1000;
    state.counters["undo_ms"] = undo / n * 1000;
    state.counters["whole_add_ms"] = wholeAdd / n * 1000;
    state.counters["whole_undo_ms"] = wholeUndo / n * 1000;
    state.counters["add_speedup"] = wholeAdd / add;
    state.counters["undo_speedup"] = wholeUndo / undo;
}

// An arrow over 10 of the 43 bands, and a frame around nearly the whole image.
BENCHMARK_CAPTURE(AddAndUndoVersusWholeImage, small_arrow,
                  Mark(Tool::arrow, {4000, 1200}, {4600, 1700}, {}, Ink::red))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);
// The frame's corners lie 40 pixels inside each edge: 5120 − 40 = 5080 and 2880 − 40 = 2840.
BENCHMARK_CAPTURE(AddAndUndoVersusWholeImage, large_frame,
                  Mark(Tool::box, {40, 40}, {5080, 2840}, {}, Ink::blue))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

} // namespace

int main(int argc, char** argv) {
    // Lets the benchmark run without a display, while a platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Built after the application, since painting text needs its fonts, and as a later local it is
    // also destroyed before it.
    Fixture setup;
    fixture = &setup;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The stock size is read from the file the last iteration saved; it is 0 if a filter left that
    // benchmark out.
    std::printf("replace wrote %lld bytes, the stock writer %lld bytes\n",
                qlonglong(setup.document->png().size()), qlonglong(QFile(setup.stockPath).size()));
    const QString pngcheck = QStandardPaths::findExecutable(u"pngcheck"_s);
    if (pngcheck.isEmpty()) {
        std::printf("pngcheck: not installed\n");
        return 0;
    }
    QProcess check;
    check.start(pngcheck, {setup.shotPath});
    check.waitForFinished();
    std::printf("pngcheck: %s", check.readAllStandardOutput().constData());
    // The exit code of pngcheck becomes that of the benchmark, so a shot it rejects fails the run.
    return check.exitCode();
}
