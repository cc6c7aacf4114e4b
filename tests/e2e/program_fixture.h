#pragma once

#include "platform/user_defaults.h"
#include "storage/screenshot_storage.h"
#include "support/stop_process.h"
#include "support/x_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

// The real program on a private X server with a window manager, a storage choice made on an earlier start,
// and a temporary folder of the test's own. The program is stopped with the test.
class ProgramFixture : public ::testing::Test {
protected:
    XServer x{1600, 900};
    QProcess windowManager;
    QProcess program;
    QString temporary = QDir::homePath() + QStringLiteral("/tmp");

    void SetUp() override {
        ASSERT_TRUE(x.isRunning()) << "Xvfb did not start";
        ScreenshotStorage(std::make_shared<platform::UserDefaults>()).selectLocal();
        ASSERT_TRUE(x.startWindowManager(windowManager));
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
};
