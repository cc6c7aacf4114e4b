// The controller on a real X server: with Ctrl+Shift+2 already held by another client, what launch says in
// the status line and that the menu still captures; the status item as a tray sees it, also when the tray
// turns up after launch. The status line lives inside the process, so each test runs itself a second time
// as an X11 client of the test's server and checks from in there.
#include "app/controller_fixture.h"
#include "app/editor_window.h"
#include "preview/quick_preview.h"
#include "support/other_client.h"
#include "support/stop_process.h"
#include "support/x_server.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QThread>

namespace {

// Each test here runs twice: in the test process, which starts an X server for it (with a window manager
// and, when asked, a tray), and again as a child process that is a client of that server and checks.
class ControllerOnX11 : public ControllerTest {
protected:
    static bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

    void SetUp() override {
        ControllerTest::SetUp();
        // Here the tray is real: whatever the test's X server has.
        controller->trayAvailable = QSystemTrayIcon::isSystemTrayAvailable;
    }

    void startX11(bool withTray) {
        x = std::make_unique<XServer>(1600, 900);
        ASSERT_TRUE(x->isRunning());
        // Windows mapped before the window manager runs are taken over later, moved and exposed again.
        ASSERT_TRUE(x->startWindowManager(windowManager));
        if (withTray) {
            start(tray, QStringLiteral("trayer"), {});
            QThread::msleep(1000); // the tray takes its selection
        }
    }
    // Runs the current test again on the server; true when it passed there.
    bool passesInChild() {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcess child;
        child.setProcessEnvironment(x->environment());
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
        return child.waitForFinished(60000) && child.exitStatus() == QProcess::NormalExit &&
               child.exitCode() == 0;
    }
    // An X client on the test's server; in the child, on the display the child was given.
    void start(QProcess& process, const QString& program, const QStringList& arguments) {
        if (x)
            process.setProcessEnvironment(x->environment());
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForStarted()) << program.toStdString();
    }
    void TearDown() override {
        for (QProcess* process : {&tray, &windowManager})
            stopProcess(*process);
        ControllerTest::TearDown();
    }

    // The status item as docked in a tray: Qt's X11 widget for it, once shown.
    static QWidget* dockedStatusItem() {
        const QList<QWidget*> windows = QApplication::topLevelWidgets();
        for (QWidget* window : windows) {
            if (window->objectName() == QLatin1String("QSystemTrayIconSys") && window->isVisible())
                return window;
        }
        return nullptr;
    }

    std::unique_ptr<XServer> x;
    QProcess windowManager;
    QProcess tray;
};

TEST_F(ControllerOnX11, ATakenShortcutIsReportedAndTheMenusStillCapture) {
    if (!onX11()) {
        startX11(true);
        OtherClient holder(x->display());
        ASSERT_TRUE(holder.grabShortcut());
        EXPECT_TRUE(passesInChild());
        return;
    }

    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "the test's tray is running";
    launch();
    EXPECT_EQ(status(), "Ctrl+Shift+2 уже занято. Используйте «Снять область» или меню Ombrix.");
    EXPECT_FALSE(controller->window->isVisible()) << "with a tray the program starts in it";
    EXPECT_FALSE(controller->hotkey);

    // The status item docked in the tray, with its name for assistive technology.
    QWidget* docked = dockedStatusItem();
    ASSERT_TRUE(docked);
    EXPECT_EQ(docked->accessibleName(), "Ombrix · Снимок области");
    EXPECT_EQ(docked->toolTip(), "Ombrix · Снимок области Ctrl+Shift+2");

    // "Снять область" from the status item's menu still captures.
    const QList<QAction*> entries = controller->tray->contextMenu()->actions();
    ASSERT_EQ(entries.size(), 8);
    ASSERT_EQ(entries[2]->text(), "Снять область");
    entries[2]->trigger();
    ASSERT_TRUE(controller->captureInProgress);
    finishCapture(CaptureAction::save);
    EXPECT_EQ(saved().size(), 1);
}

TEST_F(ControllerOnX11, WithoutATrayTheProgramRunsAndDocksWhenOneTurnsUp) {
    if (!onX11()) {
        startX11(false);
        EXPECT_TRUE(passesInChild());
        return;
    }

    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    launch();
    EXPECT_EQ(status(), "Снимок области · Ctrl+Shift+2");
    EXPECT_TRUE(controller->window->isVisible()) << "without a tray the window is the way in";
    ASSERT_TRUE(controller->tray) << "the status item exists without a tray";
    EXPECT_EQ(controller->tray->contextMenu()->actions().size(), 8);
    EXPECT_FALSE(dockedStatusItem());

    start(tray, QStringLiteral("trayer"), {});
    ASSERT_TRUE(QTest::qWaitFor([] { return dockedStatusItem() != nullptr; }, 10000));
    EXPECT_EQ(dockedStatusItem()->accessibleName(), "Ombrix · Снимок области");
}

// Output of an X client run on the display this process uses.
QString clientOutput(const QString& program, const QStringList& arguments) {
    QProcess client;
    client.start(program, arguments);
    client.waitForFinished(10000);
    return QString::fromUtf8(client.readAllStandardOutput());
}

TEST_F(ControllerOnX11, TheQuickPreviewFloatsInTheCornerOnEveryDesktop) {
    if (!onX11()) {
        startX11(false);
        EXPECT_TRUE(passesInChild());
        return;
    }

    shot("Ombrix 2026-01-01 в 10.00.00-AAAAAAAA.png");
    launch();
    controller->showCompact();
    QuickPreview& panel = controller->preview();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Once the window manager has framed it, the frame keeps 16 from the right and bottom of the screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.frameGeometry().bottom() == 900 - 16 - 1; }, 5000))
        << panel.frameGeometry().bottom();
    EXPECT_EQ(panel.frameGeometry().right(), 1600 - 16 - 1);

    // Every time it is shown, also after the window manager dropped its properties when it was hidden, as
    // the next capture does.
    const QString id = QString::number(panel.winId());
    clientOutput("xdotool", {"set_num_desktops", "3"});
    for (const int desktop : {2, 1}) {
        SCOPED_TRACE(desktop);
        if (desktop == 1) {
            controller->hidePreview();
            // Hidden, and let go by the window manager (it erases WM_STATE then): a show before that would
            // have its new properties erased with the old.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return !clientOutput("xwininfo", {"-id", id}).contains("IsViewable") &&
                           clientOutput("xprop", {"-id", id, "WM_STATE"}).contains("not found");
                },
                5000));
            controller->showCompact();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        }
        const QString properties = clientOutput("xprop", {"-id", id, "_NET_WM_DESKTOP", "_NET_WM_STATE"});
        EXPECT_TRUE(properties.contains("_NET_WM_DESKTOP(CARDINAL) = 4294967295"))
            << properties.toStdString();
        EXPECT_TRUE(properties.contains("_NET_WM_STATE_SKIP_TASKBAR")) << properties.toStdString();
        EXPECT_TRUE(properties.contains("_NET_WM_STATE_SKIP_PAGER")) << properties.toStdString();
        EXPECT_TRUE(properties.contains("_NET_WM_STATE_ABOVE")) << properties.toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [desktop] {
                clientOutput("xdotool", {"set_desktop", QString::number(desktop)});
                return clientOutput("xdotool", {"get_desktop"}).trimmed() == QString::number(desktop);
            },
            5000));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return clientOutput("xwininfo", {"-id", id}).contains("IsViewable");
            },
            2000))
            << "still shown on another desktop";
    }
}

} // namespace
