// The region grabber against a real X server with two monitors.
#include "platform/png_codec.h"
#include "support/temp_tree.h"
#include "support/x_server.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

constexpr QRgb white = 0xffffffff, black = 0xff000000, red = 0xffff0000, blue = 0xff0000ff;

class ScreenCaptureTool : public ::testing::Test {
protected:
    XServer x;
    TempTree tree;

    void SetUp() override {
        ASSERT_TRUE(x.isRunning()) << "Xvfb did not start";
        // Red on the left monitor, blue on the right one, on a white root.
        x.paint(100, 100, 50, 50, 0xff0000);
        x.paint(1930, 20, 30, 30, 0x0000ff);
        ASSERT_TRUE(x.run("xrandr", {"--setmonitor", "*LEFT", "1920/508x1080/286+0+0", "screen"}));
        ASSERT_TRUE(x.run("xrandr", {"--setmonitor", "RIGHT", "1280/339x1024/271+1920+0", "none"}));
    }

    // Runs the tool; the image it wrote, or a null image when it failed.
    QImage capture(const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(x.environment());
        tool.setStandardErrorFile(QProcess::nullDevice());
        tool.start(QStringLiteral(SCREENCAPTURE_TOOL), arguments);
        if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return {};
        return platform::png::decode(TempTree::read(arguments.last()));
    }
    QImage grab(const QString& rect) {
        return capture({"-x", "-R", rect, "-t", "png", tree.path("shot.png")});
    }
};

TEST_F(ScreenCaptureTool, GrabsExactlyTheRectangleRelativeToThePrimaryDisplay) {
    struct Case {
        const char* name;
        QString rect;
        QSize size;
        QRgb topLeft, bottomRight;
    };
    const Case leftPrimary[] = {
        {"inside the red square", "100,100,50,50", {50, 50}, red, red},
        {"straddling its left edge", "90,100,20,10", {20, 10}, white, red},
        {"on the second display", "1930,20,30,30", {30, 30}, blue, blue},
        {"past the right end of the desktop", "3190,0,20,10", {20, 10}, white, black},
    };
    for (const Case& cs : leftPrimary) {
        SCOPED_TRACE(cs.name);
        const QImage image = grab(cs.rect);
        ASSERT_EQ(image.size(), cs.size);
        EXPECT_EQ(image.pixel(0, 0), cs.topLeft);
        EXPECT_EQ(image.pixel(cs.size.width() - 1, cs.size.height() - 1), cs.bottomRight);
    }

    // With the right display primary, the left one lies at negative x.
    ASSERT_TRUE(x.run("xrandr", {"--delmonitor", "LEFT"}));
    ASSERT_TRUE(x.run("xrandr", {"--delmonitor", "RIGHT"}));
    ASSERT_TRUE(x.run("xrandr", {"--setmonitor", "LEFT", "1920/508x1080/286+0+0", "screen"}));
    ASSERT_TRUE(x.run("xrandr", {"--setmonitor", "*RIGHT", "1280/339x1024/271+1920+0", "none"}));
    EXPECT_EQ(grab("10,20,30,30").pixel(15, 15), blue);
    EXPECT_EQ(grab("-1820,100,50,50").pixel(25, 25), red);
}

// The desktop is read in strips, each in pieces, more than are ever held at once; each piece lands in its
// place. Every row and column of this screen differs, so a piece one row off shows.
TEST_F(ScreenCaptureTool, GrabsTheWholeDesktopStripByStrip) {
    QImage screen(3200, 1080, QImage::Format_RGB32);
    for (int y = 0; y < screen.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(screen.scanLine(y));
        for (int x = 0; x < screen.width(); ++x)
            row[x] = qRgb(x & 0xff, y & 0xff, ((x >> 8) * 16 + (y >> 8) * 37) & 0xff);
    }
    x.setBackground(screen);
    // The squares of the set-up stay in front of the root.
    QPainter painter(&screen);
    painter.fillRect(100, 100, 50, 50, QColor(red));
    painter.fillRect(1930, 20, 30, 30, QColor(blue));
    painter.end();
    EXPECT_EQ(grab("0,0,3200,1080").convertToFormat(QImage::Format_RGB32), screen);
    EXPECT_EQ(grab("7,3,3001,1077").convertToFormat(QImage::Format_RGB32), screen.copy(7, 3, 3001, 1077));
}

// Told on its pipe that the screen has been read, the caller may change the screen at once: the file still
// shows it as it was. The variable naming anything but a pipe is left alone.
TEST_F(ScreenCaptureTool, TellsOnItsPipeOnceTheScreenIsRead) {
    const QImage before = grab("0,0,3200,1080");
    ASSERT_FALSE(before.isNull());
    const auto run = [&](int fd, const QString& file) {
        auto tool = std::make_unique<QProcess>();
        QProcessEnvironment environment = x.environment();
        environment.insert("OMBRIX_SCREENCAPTURE_READ_FD", QString::number(fd));
        tool->setProcessEnvironment(environment);
        tool->setStandardErrorFile(QProcess::nullDevice());
        tool->setChildProcessModifier([fd] { ::fcntl(fd, F_SETFD, 0); });
        tool->start(QStringLiteral(SCREENCAPTURE_TOOL), {"-x", "-R", "0,0,3200,1080", "-t", "png", file});
        return tool;
    };

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const QString told = tree.path("told.png");
    const auto tool = run(ends[1], told);
    ::close(ends[1]);
    char byte = 0;
    ASSERT_EQ(::read(ends[0], &byte, 1), 1);
    x.paint(0, 0, 3200, 1080, 0x00ff00);
    EXPECT_EQ(::read(ends[0], &byte, 1), 0) << "told once";
    ::close(ends[0]);
    ASSERT_TRUE(tool->waitForFinished(20000));
    ASSERT_EQ(tool->exitCode(), 0);
    EXPECT_EQ(platform::png::decode(TempTree::read(told)), before);

    const QString other = tree.path("not-a-pipe");
    const int file = ::open(other.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    const auto second = run(file, tree.path("second.png"));
    ASSERT_TRUE(second->waitForFinished(20000));
    ::close(file);
    ASSERT_EQ(second->exitCode(), 0);
    EXPECT_EQ(platform::png::decode(TempTree::read(tree.path("second.png"))).pixel(2000, 500), 0xff00ff00);
    EXPECT_EQ(QFileInfo(other).size(), 0);
}

TEST_F(ScreenCaptureTool, RefusesBadRequestsWithoutWritingAFile) {
    const QString file = tree.path("shot.png");
    const QList<QStringList> bad = {
        {"-x", "-R", "-5000,0,10,10", "-t", "png", file}, // beyond every display
        {"-x", "-R", "1,2,3", "-t", "png", file},         {"-x", "-R", "1,2,0,3", "-t", "png", file},
        {"-x", "-R", "1,2,3,4", "-t", "jpg", file},       {"-x", "-R", "1,2,3,4", "-t", "png"},
    };
    for (const QStringList& arguments : bad) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_TRUE(capture(arguments).isNull());
        EXPECT_FALSE(QFileInfo::exists(file));
    }
}

} // namespace
