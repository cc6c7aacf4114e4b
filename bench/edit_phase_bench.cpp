// From the grab tool's exit to the edit phase's first frame, for a whole display at 1920 × 1080 and
// 3840 × 2160. First the parts: reading the file, decoding it, building the document and the canvas, the
// first paint; the decoding side by side with the general reader the program used before (Qt's PNG reader
// and a conversion to RGBA), and storing the capture side by side with decoding the same bytes a second
// time. Then the first frame as a whole, side by side: as it was made before (the file read and decoded
// into a document, the edit phase entered with it and painted) and as it is made now (the edit phase
// entered over the backdrop the overlay holds and painted; the shot is read after this frame). Prints
// medians of interleaved runs.
//   edit_phase_bench [RUNS]
// The instructions of each first frame on every thread, the same whatever the load: one dump per frame,
// named after it,
//   valgrind --tool=callgrind --instr-atstart=no bench/edit_phase_bench 1
//   for f in callgrind.out.*.[0-9]*; do callgrind_annotate $f | grep -E 'Trigger|TOTALS'; done
#include "annotation/canvas.h"
#include "busy_screen.h"
#include "capture/capture_surface.h"
#include "platform/files.h"
#include "platform/png_codec.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <valgrind/callgrind.h>
#include <vector>

namespace {

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

double milliseconds(const std::function<void()>& run) {
    QElapsedTimer timer;
    timer.start();
    run();
    return double(timer.nsecsElapsed()) / 1e6;
}

QImage generalReader(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    return reader.read().convertToFormat(QImage::Format_RGBA8888);
}

// The capture overlay's surface over one display, showing its backdrop, with the whole display selected
// (the user's drag from corner to corner).
std::unique_ptr<CaptureSurface> selectedSurface(const QImage& screen) {
    auto surface = std::make_unique<CaptureSurface>(screen.size(), nullptr, nullptr);
    surface->setBackdrop(screen);
    surface->show();
    QTest::mousePress(surface.get(), Qt::LeftButton, {}, QPoint(0, 0));
    QTest::mouseMove(surface.get(), QPoint(screen.width(), screen.height()));
    QTest::mouseRelease(surface.get(), Qt::LeftButton, {}, QPoint(screen.width(), screen.height()));
    return surface;
}

// The window's first frame of the edit phase, once the tool has written the file at `path`.
void drawFirstFrame(CaptureSurface& surface, QImage& frame, const QString& path, bool readFirst) {
    if (readFirst)
        surface.edit(std::make_shared<ShotDocument>(QUrl::fromLocalFile(path), platform::readFile(path)));
    else
        surface.editBeforeShot();
    surface.render(&frame);
}

// Runs `frame` with callgrind counting (when it runs under callgrind), then dumps the count as `name`.
double counted(const QString& name, const std::function<void()>& frame) {
    CALLGRIND_START_INSTRUMENTATION;
    const double ms = milliseconds(frame);
    CALLGRIND_STOP_INSTRUMENTATION;
    CALLGRIND_DUMP_STATS_AT(name.toUtf8().constData());
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's complaints about raising windows would drown the table.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    QTemporaryDir dir;
    std::vector<std::pair<QString, QImage>> screens;
    std::printf("%-11s %10s %10s %7s %12s %12s %10s %7s\n", "display", "general_ms", "banded_ms", "ratio",
                "edit_phase_ms", "decode_again", "take_over", "ratio");
    for (const QSize size : {QSize(1920, 1080), QSize(3840, 2160)}) {
        const QString path = dir.filePath(QStringLiteral("grab-%1.png").arg(size.width()));
        const QImage screen = busyScreen(size.width(), size.height());
        platform::writeFileAtomically(path, platform::png::encode(screen));
        const QUrl url = QUrl::fromLocalFile(path);
        const QByteArray bytes = platform::readFile(path);
        if (generalReader(bytes) != platform::png::decode(bytes) || platform::png::decode(bytes) != screen) {
            std::fprintf(stderr, "the readers disagree\n");
            return 1;
        }

        std::vector<double> general, banded, editPhase, decodeAgain, takeOver;
        for (int run = 0; run < runs; ++run) {
            general.push_back(milliseconds([&] { generalReader(bytes); }));
            banded.push_back(milliseconds([&] { platform::png::decode(bytes); }));
            // The capture overlay's canvas covers the selection, here the whole display, one pixel a point.
            Canvas canvas;
            canvas.fillsSelection = true;
            canvas.resize(size);
            QImage frame(size, QImage::Format_ARGB32_Premultiplied);
            std::shared_ptr<ShotDocument> document;
            editPhase.push_back(milliseconds([&] {
                document = std::make_shared<ShotDocument>(url, platform::readFile(path));
                canvas.setDocument(document);
                canvas.render(&frame);
            }));
            // Storing the capture: a document on the saved file with the same bytes.
            decodeAgain.push_back(milliseconds([&] { ShotDocument(url, document->png()); }));
            takeOver.push_back(milliseconds([&] { ShotDocument(url, *document); }));
        }
        std::printf("%4dx%-6d %10.1f %10.1f %6.2fx %12.1f %12.1f %10.3f %6.0fx\n", size.width(),
                    size.height(), median(general), median(banded), median(general) / median(banded),
                    median(editPhase), median(decodeAgain), median(takeOver),
                    median(decodeAgain) / median(takeOver));
        screens.push_back({path, screen});
    }

    std::printf("\n%-11s %16s %16s %7s\n", "display", "first_frame_was", "first_frame_now", "ratio");
    for (const auto& [path, screen] : screens) {
        QImage frame(screen.size(), QImage::Format_ARGB32_Premultiplied);
        // Fonts and glyphs are loaded once per run, before the first capture's frame.
        drawFirstFrame(*selectedSurface(screen), frame, path, true);
        std::vector<double> before, now;
        for (int run = 0; run < runs; ++run) {
            const QString display = QStringLiteral("%1x%2 ").arg(screen.width()).arg(screen.height());
            const std::unique_ptr<CaptureSurface> was = selectedSurface(screen);
            before.push_back(counted(display + QStringLiteral("first frame was"),
                                     [&] { drawFirstFrame(*was, frame, path, true); }));
            const std::unique_ptr<CaptureSurface> is = selectedSurface(screen);
            now.push_back(counted(display + QStringLiteral("first frame now"),
                                  [&] { drawFirstFrame(*is, frame, path, false); }));
        }
        std::printf("%4dx%-6d %16.1f %16.1f %6.2fx\n", screen.width(), screen.height(), median(before),
                    median(now), median(before) / median(now));
    }
    return 0;
}
