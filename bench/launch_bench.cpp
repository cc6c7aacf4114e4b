// Launch of the application controller: construction, the window built and a folder of 1,000 screenshots
// listed, then the window's first show. Prints the median of 21 launches.
#include "app/app_controller.h"
#include "app/editor_window.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Takes a copy because nth_element reorders it. The list must not be empty; for 21 values the
// result is the one at index 10.
double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // A platform already set in the environment is kept, so the bench can also run on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Скриншоты");
    QDir().mkpath(folder);
    const QDateTime start(QDate(2024, 1, 1), QTime(0, 0));
    // Opening for writing creates an empty file. Steps of 97 seconds give each name its own time,
    // from 00:00:00 to 02:55:03 the next day; clashing names would fail the count check below.
    for (int i = 0; i < 1000; ++i)
        QFile(folder + u'/' + ScreenshotStorage::captureName(start.addSecs(i * 97)))
            .open(QIODevice::WriteOnly);
    auto storage = std::make_shared<ScreenshotStorage>(
        std::make_shared<platform::UserDefaults>(dir.path() + QStringLiteral("/settings.ini")),
        QUrl::fromLocalFile(folder));
    storage->selectLocal();

    std::vector<double> launches;
    std::vector<double> shows;
    // Each run builds a new controller over the same storage and folder.
    for (int run = 0; run < 21; ++run) {
        QElapsedTimer timer;
        timer.start();
        AppController controller(storage);
        controller.applicationDidFinishLaunching();
        launches.push_back(timer.nsecsElapsed() / 1e6);
        // Checked after the time is taken, so it costs nothing in the figure, and it proves that
        // the listing had finished within the measured span.
        if (controller.files.size() != 1000) {
            std::fprintf(stderr, "listed %lld screenshots\n",
                         static_cast<long long>(controller.files.size()));
            return 1;
        }
        timer.restart();
        controller.showWindow();
        // Handles the events queued by showing the window, so that their work counts towards the
        // first show.
        QApplication::processEvents();
        shows.push_back(timer.nsecsElapsed() / 1e6);
        controller.applicationWillTerminate();
    }
    std::printf("launch (controller, window built, 1,000 screenshots listed): median %.2f ms\n",
                median(launches));
    std::printf("first show of the window: median %.2f ms\n", median(shows));
    return 0;
}
