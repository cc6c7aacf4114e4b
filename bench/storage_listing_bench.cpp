// Listing a screenshot folder of 10,000 captures and 1,000 other entries, beside the bare directory read
// that any listing needs and Qt's stock directory listing.
#include "storage/screenshot_storage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <dirent.h>

namespace {

// The folder all three benchmarks list. dir comes first because the other paths derive from it,
// and it is removed only after the storage is gone.
struct Folder {
    QTemporaryDir dir;
    QString cloudRoot = dir.path() + "/Cloud";
    QString shots = cloudRoot + "/Ombrix";
    std::unique_ptr<ScreenshotStorage> storage;

    Folder() {
        QDir().mkpath(shots);
        auto touch = [](const QString& path) { QFile(path).open(QIODevice::WriteOnly); };
        const QDateTime start(QDate(2024, 1, 1), QTime(0, 0));
        // Steps of 97 seconds give each capture its own time; 10,000 of them span 970,000 s, a
        // little over eleven days.
        for (int i = 0; i < 10000; ++i)
            touch(shots + u'/' + ScreenshotStorage::captureName(start.addSecs(i * 97)));
        for (int i = 0; i < 400; ++i)
            touch(shots + QStringLiteral("/.hidden-%1").arg(i));
        // These 300 placeholders count as screenshots, although they are hidden files with another
        // ending.
        for (int i = 0; i < 300; ++i)
            touch(shots +
                  QStringLiteral("/.Ombrix 2023-01-01 00.00.%1-0000.png.icloud").arg(i, 4, 10, QChar(u'0')));
        for (int i = 0; i < 200; ++i)
            touch(shots + QStringLiteral("/notes-%1.txt").arg(i));
        // A directory and 99 links that end in .png but are not captures, so a listing that goes
        // by the name alone gets the wrong count.
        QDir().mkpath(shots + "/folder.png");
        for (int i = 0; i < 99; ++i)
            QFile::link(shots + "/notes-0.txt", shots + QStringLiteral("/link-%1.png").arg(i));
        storage = std::make_unique<ScreenshotStorage>(
            std::make_shared<platform::UserDefaults>(dir.path() + "/s.ini"),
            QUrl::fromLocalFile(dir.path() + "/Local"), ScreenshotStorage::CloudItemTest(),
            std::make_shared<platform::DefaultCloudDrive>(platform::CloudProvider::nextcloud, cloudRoot));
        storage->selectCloud(QUrl::fromLocalFile(shots));
    }
};

// Built on first use and then shared, so the 11,000 entries are created once, inside whichever
// benchmark asks first but before its timed loop.
Folder& folder() {
    static Folder f;
    return f;
}

void BM_ScreenshotsListing(benchmark::State& state) {
    Folder& f = folder();
    qsizetype n = 0;
    for (auto _ : state)
        n = f.storage->screenshots().size();
    // 10,000 captures plus 300 placeholders; the other 700 entries must not appear. Checked once,
    // on the last listing, outside the timing.
    if (n != 10300)
        state.SkipWithError("wrong number of screenshots");
}

void BM_BareDirectoryRead(benchmark::State& state) {
    const QByteArray path = QFile::encodeName(folder().shots);
    for (auto _ : state) {
        DIR* d = ::opendir(path.constData());
        int n = 0;
        // Reads the first byte of each name, so the entry is really looked at. The count includes
        // "." and "..".
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != 0;
        ::closedir(d);
        benchmark::DoNotOptimize(n);
    }
}

// The filters drop the links and folder.png, and hidden entries are left out because QDir::Hidden
// isn't asked for, so the placeholders are missing here.
void BM_QtEntryInfoList(benchmark::State& state) {
    const QDir dir(folder().shots);
    for (auto _ : state) {
        auto list = dir.entryInfoList({QStringLiteral("*.png")}, QDir::Files | QDir::NoSymLinks,
                                      QDir::Name | QDir::Reversed);
        benchmark::DoNotOptimize(list);
    }
}

} // namespace

// Fifteen repetitions, of which only the aggregates such as mean, median and deviation are
// printed.
BENCHMARK(BM_ScreenshotsListing)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareDirectoryRead)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_QtEntryInfoList)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
