// The real program under Xvfb with a window manager: a second start with the capture URL reaches the
// running one, a real drag and Return, and the shot lands in the screenshot folder.
#include "platform/png_codec.h"
#include "platform/user_defaults.h"
#include "storage/screenshot_storage.h"
#include "support/other_client.h"
#include "support/stop_process.h"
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

class ProgramTest : public ::testing::Test {
protected:
    XServer x{1600, 900};
    QProcess windowManager;
    QProcess program;
    QString folder = QDir::homePath() + QStringLiteral("/Pictures/Скриншоты");
    QString temporary = QDir::homePath() + QStringLiteral("/tmp");

    void SetUp() override {
        ASSERT_TRUE(x.isRunning()) << "Xvfb did not start";
        // A storage choice was made on an earlier start.
        ScreenshotStorage(std::make_shared<platform::UserDefaults>()).selectLocal();
        windowManager.setProcessEnvironment(x.environment());
        windowManager.start(QStringLiteral("openbox"), {});
        ASSERT_TRUE(windowManager.waitForStarted());
        QProcessEnvironment environment = x.environment();
        QDir().mkpath(temporary);
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    void TearDown() override {
        for (QProcess* p : {&program, &windowManager})
            stopProcess(*p);
    }
    bool xdotool(const QStringList& arguments) { return x.run(QStringLiteral("xdotool"), arguments); }
    // The title of the window that has the focus.
    QString activeWindow() const {
        QProcess client;
        client.setProcessEnvironment(x.environment());
        client.start(QStringLiteral("xdotool"), {"getactivewindow", "getwindowname"});
        client.waitForFinished(10000);
        return QString::fromUtf8(client.readAllStandardOutput()).trimmed();
    }
    // Waits until the window with the focus has this title.
    bool waitForActive(const QString& title, int timeoutMs = 10000) const {
        QElapsedTimer timer;
        timer.start();
        while (activeWindow() != title) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QThread::msleep(100);
        }
        return true;
    }
    QStringList shots() const { return QDir(folder).entryList({"*.png"}, QDir::Files); }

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
    // The temporary file goes once the shot is shown.
    QElapsedTimer timer;
    timer.start();
    while (!QDir(temporary).isEmpty() && timer.elapsed() < 10000)
        QThread::msleep(50);
    EXPECT_TRUE(QDir(temporary).isEmpty()) << QDir(temporary).entryList(QDir::Files).join(u',').toStdString();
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
    EXPECT_TRUE(ScreenshotStorage(std::make_shared<platform::UserDefaults>()).needsSetup());

    ASSERT_TRUE(xdotool({"key", "Return"})); // the first button, "На этом Mac"
    EXPECT_TRUE(waitForActive(QStringLiteral("Ombrix · Снимки экрана"))) << activeWindow().toStdString();
    const ScreenshotStorage chosen(std::make_shared<platform::UserDefaults>());
    EXPECT_FALSE(chosen.needsSetup());
    EXPECT_EQ(chosen.location(), StorageLocation::local);

    ASSERT_NO_FATAL_FAILURE(captureByUrl());
    ASSERT_NO_FATAL_FAILURE(dragAndKeep());
    ASSERT_EQ(shots().size(), 1);
    QFile file(folder + u'/' + shots()[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(platform::png::decode(file.readAll()).size(), QSize(100, 100));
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

} // namespace
