// The overlay's in-place label field on a real X server, with the pointer and keys of xdotool: what ends
// editing and what does not. The test runs itself a second time as an X11 client of its own server and
// checks the widgets from in there.
#include "annotation/shot_document.h"
#include "capture/capture_panel.h"
#include "capture/capture_session.h"
#include "capture/capture_surface.h"
#include "platform/errors.h"
#include "platform/png_codec.h"
#include "support/grey_grab.h"
#include "support/other_client.h"
#include "support/stop_process.h"
#include "support/temp_tree.h"
#include "support/x_server.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace {

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Runs an X client on the display this process uses; true when it exits with 0.
bool client(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool xdotool(const QStringList& arguments) {
    return client(QStringLiteral("xdotool"), arguments);
}

// Moves the pointer to a widget's point, in root coordinates, and clicks `button` there.
bool clickAt(const QWidget* widget, QPoint point, int button = 1) {
    const QPoint global = widget->mapToGlobal(point);
    return xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click",
                    QString::number(button)});
}

class LabelFieldOnX11 : public ::testing::Test {
protected:
    // In the test process: an X server with a window manager; true when the child passed on it.
    bool passesInChild() {
        XServer x(1600, 900);
        EXPECT_TRUE(x.isRunning());
        QProcess windowManager;
        EXPECT_TRUE(x.startWindowManager(windowManager));
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcess child;
        child.setProcessEnvironment(x.environment());
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
        const bool passed = child.waitForFinished(90000) && child.exitStatus() == QProcess::NormalExit &&
                            child.exitCode() == 0;
        stopProcess(windowManager);
        return passed;
    }

    // In the child: a capture whose grab paints a grey shot, with the selection dragged by the real pointer.
    void selectOnTheOverlay() {
        session = std::make_unique<CaptureSession>(
            QUrl::fromLocalFile(tree.path("shot.png")), false, greyGrab, [](CaptureResult) {},
            std::make_shared<platform::ScreenDisplays>());
        session->begin();
        surface = session->panels()[0]->surface();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(surface->window()));
        ASSERT_TRUE(xdotool({"mousemove", "200", "150", "mousedown", "1", "mousemove", "400", "300",
                             "mousemove", "700", "500", "mouseup", "1"}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return surface->isEditing(); }, 10000));
    }

    TempTree tree;
    std::unique_ptr<CaptureSession> session;
    CaptureSurface* surface = nullptr;
};

TEST_F(LabelFieldOnX11, ItsMenuAndAPassingFocusChangeLeaveTheLabelBeingTyped) {
    if (!onX11()) {
        EXPECT_TRUE(passesInChild());
        return;
    }
    ASSERT_NO_FATAL_FAILURE(selectOnTheOverlay());
    Canvas* canvas = surface->canvas;
    auto* textTool = surface->findChild<QWidget*>(QStringLiteral("tool-5"));
    ASSERT_TRUE(textTool);
    ASSERT_TRUE(clickAt(textTool, textTool->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->tool == Tool::text; }, 5000));
    ASSERT_TRUE(clickAt(canvas, {100, 100}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->textInput() != nullptr; }, 5000));
    QLineEdit* field = canvas->textInput();
    ASSERT_TRUE(xdotool({"type", "Hel"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->text() == QLatin1String("Hel"); }, 5000));

    // The field's own menu comes and goes; the label is still being typed.
    ASSERT_TRUE(clickAt(field, field->rect().center(), 3));
    ASSERT_TRUE(
        QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, 5000));
    EXPECT_EQ(canvas->textInput(), field);
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 5000));
    ASSERT_EQ(canvas->textInput(), field) << "the menu ended the label";
    ASSERT_TRUE(xdotool({"type", "lo"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->text() == QLatin1String("Hello"); }, 5000))
        << field->text().toStdString();
    EXPECT_TRUE(canvas->document()->marks().empty());

    // Another program takes the focus for a moment.
    OtherClient other(QString::fromLocal8Bit(qgetenv("DISPLAY")));
    const xcb_window_t window = other.openWindow(1200, 600, 200, 150);
    ASSERT_TRUE(xdotool({"windowactivate", QString::number(window)}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !surface->window()->isActiveWindow(); }, 5000));
    QTest::qWait(200);
    ASSERT_EQ(canvas->textInput(), field) << "losing activation ended the label";
    EXPECT_TRUE(canvas->document()->marks().empty());

    // A click elsewhere on the shot ends it: the whole label is kept, once, and a new field opens there.
    ASSERT_TRUE(clickAt(canvas, {300, 200}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas->document()->marks().empty(); }, 5000));
    const std::vector<Mark>& marks = canvas->document()->marks();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].text, QStringLiteral("Hello"));
    EXPECT_TRUE(canvas->textInput());
    EXPECT_NE(canvas->textInput(), field);
}

} // namespace
