// Redrawing the editor canvas while a long pencil stroke is dragged over a 5K screenshot, beside the naive
// redraw that scales the whole document into the frame every time.
#include "annotation/canvas.h"
#include "platform/png_codec.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The median of `frames` timings of `draw`, in milliseconds.
template <typename Draw> double medianFrame(int frames, Draw&& draw) {
    // Needs at least one frame. For 100 frames the result is the element at index 50 in sorted
    // order, the upper of the two middle values; nth_element puts it in place without a full sort.
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer timer;
        timer.start();
        draw();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::nth_element(times.begin(), times.begin() + frames / 2, times.end());
    return times[frames / 2];
}

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application object is constructed, so this has to come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QImage image(5120, 2880, QImage::Format_RGBA8888);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(236, 238, 242));
    for (int y = 0; y < 2880; y += 24)
        painter.fillRect(40 + (y * 7) % 300, y, 1800 + (y * 13) % 2400, 10, QColor(60, 60, 70));
    painter.end();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shot.png"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(platform::png::encode(image)) <= 0)
        return 1;
    // Closing flushes the written bytes and lets the same QFile be opened again for reading.
    file.close();
    file.open(QIODevice::ReadOnly);
    auto document = std::make_shared<ShotDocument>(QUrl::fromLocalFile(path), file.readAll());

    Canvas canvas;
    canvas.resize(1000, 600);
    canvas.show();
    canvas.setDocument(document);
    canvas.tool = Tool::pencil;
    // The button is never released, so the stroke remains a preview for all the timings below. The
    // moves follow a curve that stays within x 100 to 900 and y 50 to 550, inside the canvas; i =
    // 1 gives (503, 512).
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(100, 300));
    for (int i = 1; i < 2000; ++i)
        QTest::mouseMove(
            &canvas, QPoint(500 + int(400 * std::sin(i * 0.01)), 300 + int(250 * std::sin(i * 0.015 + 1))));
    // Makes sure the moves really became points, as a short stroke would make every figure below
    // too small. The null test must come first.
    if (!canvas.preview() || canvas.preview()->points.size() < 1900)
        return 2;

    QImage target(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.render(&target); // the first frame scales the document once

    // What a plain widget would do for every frame: scale the whole document and stroke the whole preview.
    const platform::Rect f = canvas.frameForImage(document->size());
    const QRectF frame = platform::toQt(f, canvas.height());
    // The image and the clip use widget coordinates, so both precede the transform. The translate
    // and the negative y scale then put the origin at the frame's lower left corner with y
    // pointing up, one unit being one image pixel, which is the space the preview is painted in
    // here.
    const double naive = medianFrame(100, [&] {
        QPainter p(&target);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(frame, document->display());
        p.setClipRect(frame);
        p.translate(f.minX(), canvas.height() - f.minY());
        p.scale(f.width() / document->size().width, -f.width() / document->size().width);
        canvas.preview()->paint(p, document->size());
    });
    // Nothing changes between these frames, so this is the cost of a repaint alone.
    const double redraw = medianFrame(100, [&] { canvas.render(&target); });
    // Continues the curve after the setup loop, the first timed move using 2001. Each frame times
    // the move together with the render, and the stroke keeps growing, so this runs after the
    // other two measurements.
    int step = 2000;
    const double dragFrame = medianFrame(100, [&] {
        ++step;
        QTest::mouseMove(&canvas, QPoint(500 + int(400 * std::sin(step * 0.01)),
                                         300 + int(250 * std::sin(step * 0.015 + 1))));
        canvas.render(&target);
    });

    std::printf(
        "5120x2880 document in a 1000x600 canvas with a 2000-point pencil preview, 100 frames each:\n");
    std::printf("  redraw:                          median %6.2f ms\n", redraw);
    std::printf("  drag frame (one more point):     median %6.2f ms\n", dragFrame);
    std::printf("  naive (rescale + full restroke): median %6.2f ms\n", naive);
    std::printf("  naive / drag frame: %.1fx\n", naive / dragFrame);
    return 0;
}
