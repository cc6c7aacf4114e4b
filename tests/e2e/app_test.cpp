// The real program under Xvfb with a window manager: a second start with the capture URL reaches the
// running one, a real drag and Return, and the shot lands in the screenshot folder.
#include "platform/png_codec.h"
#include "platform/user_defaults.h"
#include "program_fixture.h"
#include "storage/screenshot_storage.h"
#include "support/other_client.h"
#include "support/stop_process.h"
#include "support/peak_memory.h"
#include "support/wait_until.h"
#include "support/x_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class ProgramTest : public ProgramFixture {
protected:
    QString folder = QDir::homePath() + QStringLiteral("/Pictures/Скриншоты");

    QStringList shots() const { return QDir(folder).entryList({"*.png"}, QDir::Files); }
    // A capture by URL whose one shot, 100 × 100 pixels, lands in the screenshot folder.
    void captureOneShot() {
        ASSERT_NO_FATAL_FAILURE(captureByUrl());
        ASSERT_NO_FATAL_FAILURE(dragAndKeep());
        ASSERT_EQ(shots().size(), 1);
        QFile file(folder + u'/' + shots()[0]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(platform::png::decode(file.readAll()).size(), QSize(100, 100));
    }
    // The first start: the alert comes up and the user takes its second button, the cloud.
    void firstStartChoosingTheCloud() {
        platform::UserDefaults().removeObject(ScreenshotStorage::key);
        x.paint(200, 100, 200, 200, 0x3366cc);
        program.start(QStringLiteral(OMBRIX_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted());
        ASSERT_TRUE(waitForActive(QStringLiteral("Ombrix"))) << activeWindow().toStdString();
        ASSERT_TRUE(xdotool({"key", "Tab", "space"}));
    }
    // The storage choice as the settings file holds it now.
    static ScreenshotStorage chosen() { return ScreenshotStorage(std::make_shared<platform::UserDefaults>()); }
    // Waits until the program has written `expected` as the storage choice: an alert leaves the screen a
    // moment before the choice it closed with is written.
    static void expectLocation(StorageLocation expected) {
        waitUntil([&] { return !chosen().needsSetup() && chosen().location() == expected; }, 10000);
        ASSERT_FALSE(chosen().needsSetup());
        ASSERT_EQ(chosen().location(), expected);
    }
    // Waits until the program has taken `expected` as the cloud screenshot folder.
    void expectCloudFolder(const QString& expected) {
        ASSERT_NO_FATAL_FAILURE(expectLocation(StorageLocation::iCloud));
        EXPECT_EQ(chosen().folder().toLocalFile(), QDir(expected).canonicalPath());
    }
    // The whole screen as the program's own grabber sees it.
    QImage screen() const {
        const QString file = temporary + QStringLiteral("/screen.png");
        QFile::remove(file);
        if (!x.run(QStringLiteral(SCREENCAPTURE_TOOL), {"-x", "-R", "0,0,1600,900", "-t", "png", file}))
            return {};
        return QImage(file);
    }
    static int pixelsOf(const QImage& image, QRgb colour) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
        return count;
    }

    // A second start hands the capture URL to the running program, which puts up its overlay.
    void captureByUrl() {
        QProcess second;
        second.setProcessEnvironment(x.environment());
        second.start(QStringLiteral(OMBRIX_PROGRAM), {QStringLiteral("ombrix://capture")});
        ASSERT_TRUE(second.waitForFinished(10000));
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_EQ(program.state(), QProcess::Running);
        QThread::msleep(1500); // the overlay comes up
    }
    // Drags from (250, 150) to (350, 250), keeps the shot with Return and waits for it in the folder.
    void dragAndKeep() {
        ASSERT_TRUE(xdotool({"mousemove", "250", "150", "mousedown", "1", "mousemove", "300", "180",
                             "mousemove", "350", "250", "mouseup", "1"}));
        QThread::msleep(1000); // the grab and the edit phase
        ASSERT_TRUE(xdotool({"key", "Return"}));
        QElapsedTimer timer;
        timer.start();
        while (shots().isEmpty() && timer.elapsed() < 10000)
            QThread::msleep(50);
    }
};

TEST_F(ProgramTest, CaptureUrlFromASecondStartIsSavedInThePicturesFolder) {
    x.paint(200, 100, 100, 100, 0xff0000);
    x.paint(300, 100, 100, 100, 0x00ff00);
    x.paint(200, 200, 100, 100, 0x0000ff);
    x.paint(300, 200, 100, 100, 0x000000);

    program.start(QStringLiteral(OMBRIX_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    QThread::msleep(1500); // launch

    ASSERT_NO_FATAL_FAILURE(captureByUrl());
    ASSERT_NO_FATAL_FAILURE(dragAndKeep());
    const QStringList names = shots();
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^Ombrix \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d-[0-9A-F]{8}\\.png$"))
            .match(names[0])
            .hasMatch())
        << names[0].toStdString();
    QFile file(folder + u'/' + names[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QImage shot = platform::png::decode(file.readAll());
    ASSERT_EQ(shot.size(), QSize(100, 100));
    EXPECT_EQ(shot.pixel(0, 0), 0xffff0000u);
    EXPECT_EQ(shot.pixel(50, 0), 0xff00ff00u);
    EXPECT_EQ(shot.pixel(0, 50), 0xff0000ffu);
    EXPECT_EQ(shot.pixel(99, 99), 0xff000000u);
    // The grab goes once the shot is shown.
    const QDir captures(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) +
                        QStringLiteral("/ombrix/captures"));
    QElapsedTimer timer;
    timer.start();
    while (!captures.isEmpty() && timer.elapsed() < 10000)
        QThread::msleep(50);
    EXPECT_TRUE(captures.exists());
    EXPECT_TRUE(captures.isEmpty()) << captures.entryList(QDir::Files).join(u',').toStdString();
}

// At rest the program holds only the libraries it uses: the network and keychain libraries wait for the
// first publication, the image format plugins for an image that is not a PNG.
TEST_F(ProgramTest, AtRestOnlyTheLibrariesInUseAreLoaded) {
    program.start(QStringLiteral(OMBRIX_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    QThread::msleep(3000); // launch, and the first paint of its window
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    ASSERT_TRUE(mapped.contains("libQt6Widgets")) << "the program's libraries are listed";
    for (const char* library : {"libQt6Network", "libsecret", "/imageformats/"})
        EXPECT_FALSE(mapped.contains(library)) << library;
}

// What captures take, their screen-sized bitmaps above all, goes back once they are over: after several
// captures of nearly the whole screen the program holds little more than at start besides the shot it shows.
TEST_F(ProgramTest, MemoryGoesBackAfterCaptures) {
    x.paint(200, 100, 600, 400, 0x3366cc);
    x.paint(900, 300, 500, 500, 0xffcc33);
    program.start(QStringLiteral(OMBRIX_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    QThread::msleep(3000); // launch, and the first paint of its window
    const qint64 idle = peak_memory::residentBytes(program.processId());
    ASSERT_GT(idle, 0);

    for (int i = 1; i <= 6; ++i) {
        ASSERT_NO_FATAL_FAILURE(captureByUrl());
        ASSERT_TRUE(xdotool({"mousemove", "8", "8", "mousedown", "1", "mousemove", "800", "450", "mousemove",
                             "1592", "892", "mouseup", "1"}));
        QThread::msleep(1500); // the grab and the edit phase
        ASSERT_TRUE(xdotool({"key", "Return"}));
        ASSERT_TRUE(waitUntil([&] { return shots().size() == i; }, 10000)) << "capture " << i;
    }
    // The last shot stays open in the main window and the quick preview; room besides for what the windows
    // shown since start hold. Each capture used to leave several screens' worth behind.
    const qint64 shown = qint64(1584) * 884 * 4;
    const qint64 allowed = idle + shown + (10 << 20);
    qint64 now = 0;
    EXPECT_TRUE(
        waitUntil([&] { return (now = peak_memory::residentBytes(program.processId())) <= allowed; }, 10000))
        << "idle " << idle / 1024 << " kB, after the captures " << now / 1024 << " kB";
}

TEST_F(ProgramTest, FirstStartAsksWhereToSaveBeforeAnything) {
    platform::UserDefaults().removeObject(ScreenshotStorage::key);
    x.paint(200, 100, 200, 200, 0x3366cc);
    program.start(QStringLiteral(OMBRIX_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    // The alert, titled with the program's name, comes up over the main window.
    ASSERT_TRUE(waitForActive(QStringLiteral("Ombrix"))) << activeWindow().toStdString();
    // On first start there is no way out of the alert but a choice.
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    QThread::msleep(500);
    EXPECT_EQ(activeWindow(), "Ombrix") << "Escape left the alert in place";
    EXPECT_TRUE(chosen().needsSetup());

    ASSERT_TRUE(xdotool({"key", "Return"})); // the first button, "На этом компьютере"
    EXPECT_TRUE(waitForActive(QStringLiteral("Ombrix · Снимки экрана"))) << activeWindow().toStdString();
    ASSERT_NO_FATAL_FAILURE(expectLocation(StorageLocation::local));

    ASSERT_NO_FATAL_FAILURE(captureOneShot());
}

TEST_F(ProgramTest, TheShortcutStartsOneCaptureAndIsGivenBackAtQuit) {
    x.paint(200, 100, 200, 200, 0x00ff00);
    program.start(QStringLiteral(OMBRIX_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    QThread::msleep(1500); // launch
    EXPECT_FALSE(OtherClient::shortcutIsFree(x.display())) << "the running program holds the shortcut";

    // Another application has the focus when the keys are pressed.
    OtherClient other(x.display());
    const xcb_window_t editor = other.openWindow(600, 400, 300, 200);
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", QString::number(editor)}));
    ASSERT_EQ(other.focus(), editor);

    // Pressed twice quickly: one capture.
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+2", "key", "ctrl+shift+2"}));
    QThread::msleep(1500); // the overlay comes up
    ASSERT_TRUE(xdotool({"mousemove", "250", "150", "mousedown", "1", "mousemove", "300", "180", "mousemove",
                         "350", "250", "mouseup", "1"}));
    QThread::msleep(1000);
    ASSERT_TRUE(xdotool({"key", "Return"}));
    QElapsedTimer timer;
    timer.start();
    while (shots().isEmpty() && timer.elapsed() < 10000)
        QThread::msleep(50);
    QThread::msleep(1500); // a second capture, had one started, would be up by now
    EXPECT_EQ(shots().size(), 1);
    ASSERT_TRUE(xdotool({"key", "Escape"})); // would close a second overlay; harmless otherwise

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_TRUE(OtherClient::shortcutIsFree(x.display())) << "the shortcut is released at quit";
}

TEST_F(ProgramTest, WithTheShortcutTakenTheMenusStillCaptureAndQuit) {
    // Another client took the last lock variant (Caps Lock and Num Lock): the program gets the first three
    // and must give them back.
    OtherClient holder(x.display());
    ASSERT_TRUE(holder.grabShortcut(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2));
    x.paint(200, 100, 200, 200, 0x0000ff);
    program.start(QStringLiteral(OMBRIX_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    QThread::msleep(1500); // launch
    EXPECT_TRUE(OtherClient::shortcutIsFree(x.display())) << "the variants obtained were released";

    // Opening the program again shows its window; "Снять область" is the third entry of its menu.
    const auto openMenu = [&] {
        QProcess second;
        second.setProcessEnvironment(x.environment());
        second.start(QStringLiteral(OMBRIX_PROGRAM), {});
        EXPECT_TRUE(second.waitForFinished(10000));
        return xdotool({"search", "--sync", "--onlyvisible", "--name", "Снимки экрана", "windowactivate",
                        "--sync", "mousemove", "--window", "%1", "20", "10", "click", "1"});
    };
    ASSERT_TRUE(openMenu());
    QThread::msleep(1000); // the menu opens
    ASSERT_TRUE(xdotool({"key", "Down", "Down", "Down", "Return"}));
    QThread::msleep(2000); // the overlay comes up
    dragAndKeep();
    ASSERT_EQ(shots().size(), 1) << "the menu entry started a capture";

    // Ctrl+Q while the menu is open quits.
    ASSERT_TRUE(openMenu());
    QThread::msleep(1000);
    ASSERT_TRUE(xdotool({"key", "ctrl+q"}));
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// A Nextcloud client keeps "Nextcloud Работа" in the cloud: on first start the cloud choice takes its folder
// without asking, shots land in its Ombrix folder, and a file the client keeps only online is listed and
// opens once the client has brought it.
TEST_F(ProgramTest, FirstStartOnTheCloudOfASyncClient) {
    const QString root = QDir::homePath() + QStringLiteral("/Nextcloud Работа");
    const QString other = QDir::homePath() + QStringLiteral("/Nextcloud2");
    QDir().mkpath(root + "/Ombrix");
    QDir().mkpath(other);
    QDir().mkpath(QDir::homePath() + "/.config/Nextcloud");
    QFile cfg(QDir::homePath() + "/.config/Nextcloud/nextcloud.cfg");
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write(("[Accounts]\n0\\Folders\\1\\localPath=" + root +
               "/\n0\\Folders\\1\\paused=false\n"
               "0\\Folders\\1\\virtualFilesMode=suffix\n0\\url=https://cloud.example.org\n"
               "1\\Folders\\1\\localPath=" +
               other + "/\n1\\url=https://other.example.org\nversion=2\n")
                  .toUtf8());
    cfg.close();
    const QString online = QStringLiteral("Ombrix 2030-01-01 09.00.00-AAAAAAAA.png");
    QFile(root + "/Ombrix/" + online + ".nextcloud").open(QIODevice::WriteOnly);
    folder = root + QStringLiteral("/Ombrix");

    ASSERT_NO_FATAL_FAILURE(firstStartChoosingTheCloud());
    ASSERT_NO_FATAL_FAILURE(expectCloudFolder(folder));
    ASSERT_NO_FATAL_FAILURE(captureOneShot());

    // Opening the program again shows the list: the file kept online comes first, as the newest.
    QProcess second;
    second.setProcessEnvironment(x.environment());
    second.start(QStringLiteral(OMBRIX_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(10000));
    ASSERT_TRUE(waitForActive(QStringLiteral("Ombrix · Снимки экрана"))) << activeWindow().toStdString();
    ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--name", "Снимки экрана", "mousemove",
                         "--window", "%1", "80", "100", "click", "1"}));
    QThread::msleep(1500);
    const QRgb magenta = 0xff00ff;
    EXPECT_EQ(pixelsOf(screen(), magenta), 0) << "nothing to show before the client has brought the file";

    // The client puts the real file in its placeholder's stead.
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(magenta);
    ASSERT_TRUE(image.save(root + "/Ombrix/.download.png", "PNG"));
    QFile::remove(root + "/Ombrix/" + online + ".nextcloud");
    ASSERT_TRUE(QFile::rename(root + "/Ombrix/.download.png", root + "/Ombrix/" + online));
    QElapsedTimer timer;
    timer.start();
    int shown = 0;
    while ((shown = pixelsOf(screen(), magenta)) < 5000 && timer.elapsed() < 10000)
        QThread::msleep(200);
    EXPECT_GE(shown, 5000) << "the shot opens once its file is there";
}

// No sync client is set up: the cloud choice asks for the folder the user's own client keeps in the cloud,
// takes it as the cloud's root and saves the shots in its Ombrix folder.
TEST_F(ProgramTest, FirstStartOnAChosenCloudRoot) {
    QDir(QDir::homePath() + "/.config/Nextcloud").removeRecursively(); // a client another test set up
    const QString root = QDir::homePath() + QStringLiteral("/MEGA");
    QDir().mkpath(root);
    folder = root + QStringLiteral("/Ombrix");
    ASSERT_NO_FATAL_FAILURE(firstStartChoosingTheCloud());
    // The folder panel opens in the home folder, over the main window.
    QElapsedTimer timer;
    timer.start();
    QString active;
    while (((active = activeWindow()).isEmpty() || active.startsWith(QStringLiteral("Ombrix"))) &&
           timer.elapsed() < 10000)
        QThread::msleep(100);
    ASSERT_FALSE(active.startsWith(QStringLiteral("Ombrix"))) << "no folder panel: " << active.toStdString();
    QThread::msleep(500);
    ASSERT_TRUE(xdotool({"type", "--delay", "50", "MEGA"}));
    QThread::msleep(500);
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_NO_FATAL_FAILURE(expectCloudFolder(folder));
    EXPECT_EQ(platform::UserDefaults().object(ScreenshotStorage::cloudRootKey).toString(),
              QDir(root).canonicalPath());

    ASSERT_NO_FATAL_FAILURE(captureOneShot());
}

} // namespace
