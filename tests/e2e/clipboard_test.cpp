// The copied image outlives the program: the real program copies a shot with a real clipboard manager
// running (Debian's xfce4-clipman, which owns CLIPBOARD_MANAGER), then quits, by its Quit command or by
// SIGTERM; the PNG on the clipboard afterwards is the shot, pixel for pixel, and the quit does not stall.
#include "platform/png_codec.h"
#include "platform/user_defaults.h"
#include "storage/screenshot_storage.h"
#include "support/stop_process.h"
#include "support/wait_until.h"
#include "support/x_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <xcb/xcb.h>

namespace {

enum class Quit { command, sigterm };

// Whether some client owns the selection on the display.
bool selectionOwned(const QString& display, const char* selection) {
    xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    bool owned = false;
    if (!xcb_connection_has_error(c)) {
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, uint16_t(std::strlen(selection)), selection), nullptr);
        if (atom) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
            owned = owner && owner->owner != XCB_NONE;
            free(owner);
        }
        free(atom);
    }
    xcb_disconnect(c);
    return owned;
}

class ClipboardTest : public ::testing::TestWithParam<Quit> {
protected:
    XServer x{1600, 900};
    QProcess windowManager;
    QProcess clipboardManager;
    QProcess program;
    QString folder = QDir::homePath() + QStringLiteral("/Pictures/Скриншоты");

    void SetUp() override {
        ASSERT_TRUE(x.isRunning()) << "Xvfb did not start";
        ScreenshotStorage(std::make_shared<platform::UserDefaults>()).selectLocal();
        for (QProcess* p : {&windowManager, &clipboardManager}) {
            p->setProcessEnvironment(x.environment());
            p->setStandardErrorFile(QProcess::nullDevice());
        }
        ASSERT_TRUE(x.startWindowManager(windowManager));
        // Without a session bus it runs on its built-in settings, which keep images.
        clipboardManager.start(QStringLiteral("xfce4-clipman"), {});
        ASSERT_TRUE(clipboardManager.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return selectionOwned(x.display(), "CLIPBOARD_MANAGER"); }, 15000))
            << "xfce4-clipman did not take CLIPBOARD_MANAGER";
        program.setProcessEnvironment(x.environment());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    void TearDown() override {
        for (QProcess* p : {&program, &clipboardManager, &windowManager})
            stopProcess(*p);
    }
    bool xdotool(const QStringList& arguments) { return x.run(QStringLiteral("xdotool"), arguments); }
    // What the clipboard's owner gives for this target, read by an X client on the test's display.
    QByteArray clipboard(const QString& target) const {
        QProcess client;
        client.setProcessEnvironment(x.environment());
        client.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-o", "-t", target});
        client.waitForFinished(10000);
        return client.readAllStandardOutput();
    }
    QStringList shots() const { return QDir(folder).entryList({"*.png"}, QDir::Files); }
};

TEST_P(ClipboardTest, TheCopiedShotStaysOnTheClipboardAfterQuit) {
    x.paint(200, 100, 100, 100, 0xff0000);
    x.paint(300, 100, 100, 100, 0x00ff00);
    x.paint(200, 200, 100, 100, 0x0000ff);
    x.paint(300, 200, 100, 100, 0xffff00);
    program.start(QStringLiteral(OMBRIX_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    QThread::msleep(1500); // launch

    // A capture kept with Ctrl+C: saved, then copied.
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+2"}));
    QThread::msleep(1500); // the overlay comes up
    ASSERT_TRUE(xdotool({"mousemove", "250", "150", "mousedown", "1", "mousemove", "300", "180", "mousemove",
                         "370", "260", "mouseup", "1"}));
    QThread::msleep(1000); // the grab and the edit phase
    ASSERT_TRUE(xdotool({"key", "ctrl+c"}));
    ASSERT_TRUE(waitUntil([&] { return !shots().isEmpty(); }, 10000)) << "no shot was saved";
    QFile file(folder + u'/' + shots()[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QImage shot = platform::png::decode(file.readAll());
    ASSERT_EQ(shot.size(), QSize(120, 110));
    ASSERT_TRUE(waitUntil([&] { return clipboard(QStringLiteral("TARGETS")).contains("image/png"); }, 10000));
    const QByteArray targets = clipboard(QStringLiteral("TARGETS"));
    for (const char* type : {"image/png", "image/tiff", "image/bmp", "image/jpeg"})
        EXPECT_TRUE(targets.contains(type)) << type << " is not offered: " << targets.toStdString();

    QElapsedTimer quitting;
    if (GetParam() == Quit::command) {
        // Opening the program again shows its window, where Ctrl+Q quits.
        QProcess second;
        second.setProcessEnvironment(x.environment());
        second.start(QStringLiteral(OMBRIX_PROGRAM), {});
        ASSERT_TRUE(second.waitForFinished(10000));
        ASSERT_TRUE(xdotool(
            {"search", "--sync", "--onlyvisible", "--name", "Снимки экрана", "windowactivate", "--sync"}));
        quitting.start();
        ASSERT_TRUE(xdotool({"key", "ctrl+q"}));
    } else {
        quitting.start();
        ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
    }
    ASSERT_TRUE(program.waitForFinished(10000)) << "the program did not end";
    const qint64 quitMs = quitting.elapsed();
    std::cout << "quit with the clipboard handed over took " << quitMs << " ms\n";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_LT(quitMs, 2500) << "the hand-over stalled the quit";

    const QImage kept = QImage::fromData(clipboard(QStringLiteral("image/png")), "PNG");
    ASSERT_EQ(kept.size(), shot.size()) << "no PNG on the clipboard after quit";
    int differing = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x)
            differing += kept.pixel(x, y) != shot.pixel(x, y);
    }
    EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(QuitBy, ClipboardTest, ::testing::Values(Quit::command, Quit::sigterm),
                         [](const auto& info) { return info.param == Quit::command ? "CtrlQ" : "SIGTERM"; });

} // namespace
