// The overlay's backdrop: the whole display read by Qt's QScreen::grabWindow (as the overlay did before) and
// through the X server's shared memory, taken in turns in one run on the current X display. Each grab is
// followed by one pass over its pixels, as drawing it costs, and dropped, as a finished capture drops it.
//   backdrop_grab_bench [ROUNDS]
#include "platform/shared_memory_grab.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A sum over every pixel, so that nothing is left unread.
quint64 touch(const QImage& image) {
    quint64 sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            sum += line[x] & 0xffffff;
    }
    return sum;
}

template <typename Grab> double timed(Grab grab, quint64& check) {
    const auto t0 = Clock::now();
    {
        const QImage image = grab();
        check += touch(image);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!x11 || !screen) {
        std::fprintf(stderr, "needs an X display\n");
        return 1;
    }
    platform::SharedMemoryGrab shared(x11->connection());
    if (!shared.isAvailable()) {
        std::fprintf(stderr, "the X server offers no shared memory for this screen\n");
        return 1;
    }
    const QRect device(screen->geometry().topLeft(), screen->geometry().size() * screen->devicePixelRatio());
    quint64 qtSum = 0, sharedSum = 0;
    // Both paths once before timing: the first use of each allocates what it keeps.
    timed([&] { return screen->grabWindow(0).toImage(); }, qtSum);
    timed([&] { return shared.grab(device); }, sharedSum);
    std::vector<double> qt, mem;
    for (int i = 0; i < rounds; ++i) {
        qt.push_back(timed([&] { return screen->grabWindow(0).toImage(); }, qtSum));
        mem.push_back(timed([&] { return shared.grab(device); }, sharedSum));
    }
    if (qtSum != sharedSum) {
        std::fprintf(stderr, "the two grabs differ\n");
        return 1;
    }
    const double q = median(qt), s = median(mem);
    std::printf("%dx%d  grabWindow %.2f ms  shared memory %.2f ms  grabWindow/shared %.2fx\n", device.width(),
                device.height(), q, s, q / s);
    return 0;
}
