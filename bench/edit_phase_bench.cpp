// From the grab tool's exit to the edit phase's first frame, for a whole display at 1920 × 1080 and
// 3840 × 2160: reading the file, decoding it, building the document and the canvas, the first paint. The
// decoding is measured side by side with the general reader the program used before (Qt's PNG reader and
// a conversion to RGBA), and storing the capture side by side with decoding the same bytes a second time.
// Prints medians of interleaved runs.
#include "annotation/canvas.h"
#include "busy_screen.h"
#include "platform/files.h"
#include "platform/png_codec.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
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

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    QTemporaryDir dir;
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
    }
    return 0;
}
