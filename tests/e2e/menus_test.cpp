// The controller on a real X server where another client already holds Ctrl+Shift+2, with a tray running:
// what launch says in the status line, that the menu still captures, and the status item as the tray sees it.
// The status line lives inside the process, so the test runs itself a second time as an X11 client of the
// test's server and checks from in there.
#include "app/controller_fixture.h"
#include "support/other_client.h"
#include "support/x_server.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QThread>

namespace {

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Runs the current test again in a child process that is a client of `x`; true when it passed there.
bool passesOn(const XServer& x) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    child.setProcessEnvironment(x.environment());
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
    return child.waitForFinished(60000) && child.exitStatus() == QProcess::NormalExit &&
           child.exitCode() == 0;
}

using ControllerOnX11 = ControllerTest;

TEST_F(ControllerOnX11, ATakenShortcutIsReportedAndTheMenusStillCapture) {
    if (!onX11()) {
        XServer x(1600, 900);
        ASSERT_TRUE(x.isRunning());
        OtherClient holder(x.display());
        ASSERT_TRUE(holder.grabShortcut());
        QProcess windowManager;
        QProcess tray;
        for (auto [process, program, arguments] :
             {std::tuple{&windowManager, "openbox", QStringList()},
              std::tuple{&tray, "trayer",
                         QStringList({"--edge", "top", "--align", "right", "--widthtype", "request",
                                      "--height", "24"})}}) {
            process->setProcessEnvironment(x.environment());
            process->start(QString::fromLatin1(program), arguments);
            ASSERT_TRUE(process->waitForStarted()) << program;
        }
        QThread::msleep(1000); // the tray takes its selection
        EXPECT_TRUE(passesOn(x));
        for (QProcess* process : {&tray, &windowManager}) {
            process->terminate();
            process->waitForFinished(5000);
        }
        return;
    }

    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "the test's tray is running";
    launch();
    EXPECT_EQ(status(), "⌘ ⇧ 2 уже занято. Используйте «Снять область» или меню Ombrix.");
    EXPECT_FALSE(controller->hotkey);

    // The status item docked in the tray, with its name for assistive technology.
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    const auto docked = std::find_if(windows.begin(), windows.end(), [](const QWidget* w) {
        return w->objectName() == QLatin1String("QSystemTrayIconSys");
    });
    ASSERT_NE(docked, windows.end());
    EXPECT_EQ((*docked)->accessibleName(), "Ombrix · Снимок области");
    EXPECT_EQ((*docked)->toolTip(), "Ombrix · Снимок области ⌘ ⇧ 2");

    // "Снять область" from the status item's menu still captures.
    const QList<QAction*> entries = controller->tray->contextMenu()->actions();
    ASSERT_EQ(entries.size(), 8);
    ASSERT_EQ(entries[2]->text(), "Снять область");
    entries[2]->trigger();
    ASSERT_TRUE(controller->captureInProgress);
    finishCapture(CaptureAction::save);
    EXPECT_EQ(saved().size(), 1);
}

} // namespace
