/*
 * Checks reading a screenshot's bytes from a local folder and from a cloud folder where the file
 * may be just a placeholder. A cloud read of a placeholder asks the drive for a download, then
 * waits until the file appears or the read is cancelled. The tests play the sync client by writing
 * the file themselves while the read waits on another thread, and use the fake drive's counters to
 * see what was asked of it.
 */
#include "platform/errors.h"
#include "platform/file_coordinator.h"
#include "storage/screenshot_read.h"
#include "support/fake_cloud_drive.h"
#include "support/temp_tree.h"

#include <QElapsedTimer>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

namespace {

class ReadTest : public ::testing::Test {
protected:
    TempTree tree;
    QString folder = tree.mkdir("Cloud/Ombrix");
    std::shared_ptr<FakeCloudDrive> cloud = std::make_shared<FakeCloudDrive>(tree.path("Cloud"));
    ScreenshotRead reader{cloud};

    QUrl url(const QString& name) { return QUrl::fromLocalFile(folder + u'/' + name); }
    // Starts a read on another thread, as the window does.
    std::future<QByteArray> readLater(const QUrl& u, bool fromCloud) {
        // The future returned by std::async waits for its thread when destroyed, so the read
        // cannot outlive the fixture whose reader it uses.
        return std::async(std::launch::async, [this, u, fromCloud] { return reader.read(u, fromCloud); });
    }
};

TEST_F(ReadTest, LocalReadAsksNothingOfTheDrive) {
    tree.write("Cloud/Ombrix/a.png", "bytes");
    EXPECT_EQ(reader.read(url("a.png")), "bytes");
    EXPECT_THROW(reader.read(url("missing.png")), PlatformError);
    tree.write("Cloud/Ombrix/.placeholder.png.icloud");
    // For a local read a placeholder is no different from a missing file: it throws at once and
    // requests nothing, as the zero counters below confirm.
    EXPECT_THROW(reader.read(url("placeholder.png")), PlatformError);
    EXPECT_EQ(cloud->statusQueries, 0);
    EXPECT_EQ(cloud->downloadRequests, 0);
}

TEST_F(ReadTest, DownloadedCloudFileIsReadWithoutADownload) {
    tree.write("Cloud/Ombrix/a.png", "bytes");
    EXPECT_EQ(reader.read(url("a.png"), true), "bytes");
    EXPECT_EQ(cloud->downloadRequests, 0);
}

TEST_F(ReadTest, PlaceholderIsDownloadedThenRead) {
    // iCloud's hidden stand-in stays beside the file; a sync client's virtual file becomes the file.
    const std::pair<QString, bool> placeholders[] = {{".b.png.icloud", false}, {"b.png.nextcloud", true}};
    for (const auto& [placeholder, replaced] : placeholders) {
        SCOPED_TRACE(placeholder.toStdString());
        QFile::remove(folder + "/b.png");
        tree.write("Cloud/Ombrix/" + placeholder);
        // The drive and its counter are shared by both cases, so the check is for one more request
        // than before, not for a fixed total.
        const int requests = cloud->downloadRequests;
        auto result = readLater(url("b.png"), true);
        // Still waiting after 300 ms shows that the read neither failed on the placeholder nor
        // returned early; by then the request must have been made.
        EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout); // waits for the file
        EXPECT_EQ(cloud->downloadRequests, requests + 1);
        // For a moment neither the placeholder nor the file exists, and the waiting read has to
        // get through that gap without failing.
        if (replaced)
            QFile::remove(folder + u'/' + placeholder);
        tree.write("Cloud/Ombrix/b.png", "arrived");
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(result.get(), "arrived");
    }
}

TEST_F(ReadTest, RefusedDownloadIsReported) {
    tree.write("Cloud/Ombrix/.b.png.icloud");
    cloud->refuseDownloads = true;
    EXPECT_THROW(reader.read(url("b.png"), true), PlatformError);
}

TEST_F(ReadTest, CancelEndsAWaitingReadAtOnce) {
    struct Case {
        const char* name;
        bool waitForDownload; // else waits for a writer's lock
    };
    // A read can wait for two different things, a download that never arrives or another writer
    // holding the file, and cancel() has to end both.
    for (const Case c : {Case{"download", true}, Case{"writer", false}}) {
        SCOPED_TRACE(c.name);
        ScreenshotRead read(cloud);
        std::promise<void> release;
        std::thread writer;
        if (c.waitForDownload) {
            tree.write("Cloud/Ombrix/.never.png.icloud");
        } else {
            tree.write("Cloud/Ombrix/never.png");
            std::promise<void> holding;
            // The writer stays inside its accessor until released. The test goes on only after
            // "holding" is set, so the read is certain to find the file taken.
            writer = std::thread([&] {
                FileCoordinator coordinator;
                coordinator.coordinateWriting(url("never.png"), FileCoordinator::WritingOptions::forReplacing,
                                              [&](const QUrl&) {
                                                  holding.set_value();
                                                  release.get_future().wait();
                                              });
            });
            holding.get_future().wait();
        }
        auto result = std::async(std::launch::async, [&] { return read.read(url("never.png"), true); });
        ASSERT_EQ(result.wait_for(200ms), std::future_status::timeout);
        QElapsedTimer timer;
        timer.start();
        read.cancel();
        ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
        // The clock starts just before cancel(), so the bound covers the whole wake-up; a read
        // that noticed cancellation only at a slow polling interval would fail it.
        EXPECT_LT(timer.elapsed(), 200);
        EXPECT_THROW(result.get(), CancellationError);
        if (writer.joinable()) {
            // The writer holds the file until this point, which proves that the read ended through
            // cancellation and not because the lock came free. It must be joined before its thread
            // object is destroyed, or the program would terminate.
            release.set_value();
            writer.join();
        }
        QFile::remove(folder + "/never.png");
    }
}

TEST_F(ReadTest, CancelAfterAFinishedReadChangesNothing) {
    tree.write("Cloud/Ombrix/a.png", "bytes");
    ASSERT_EQ(reader.read(url("a.png"), true), "bytes");
    reader.cancel();

    // The file stays as it was, and whoever coordinates it next does so at once, uncancelled.
    EXPECT_EQ(TempTree::read(folder + "/a.png"), "bytes");
    // A fresh coordinator stands for the next user of the file: a late cancel() must not leave a
    // lock or a cancelled state behind that would delay it or skip its accessor.
    FileCoordinator next;
    QElapsedTimer timer;
    timer.start();
    bool wrote = false;
    next.coordinateWriting(url("a.png"), FileCoordinator::WritingOptions::forReplacing,
                           [&](const QUrl&) { wrote = true; });
    EXPECT_TRUE(wrote);
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(cloud->downloadRequests, 0);
}

} // namespace
