// The real program ended from outside, as a log-out, a service manager or Ctrl+C in a terminal ends it:
// the same orderly stop as its Quit command, with nothing of a capture left behind.
#include "program_fixture.h"
#include "support/other_client.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {

class TerminationFixture : public ProgramFixture {
protected:
    QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));

    // Starts the program and waits until it listens for a second start, and a little longer for its
    // launch (the shortcut, the first listing) to finish.
    void start() {
        program.start(QStringLiteral(OMBRIX_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted());
        const QString socket = runtime + QStringLiteral("/ombrix/ombrix.instance");
        QElapsedTimer timer;
        timer.start();
        while (!QFileInfo::exists(socket) && timer.elapsed() < 20000)
            QThread::msleep(50);
        ASSERT_TRUE(QFileInfo::exists(socket)) << "the program did not start";
        QThread::msleep(1500);
    }
    // Every PNG below the temporary and the runtime folders: where a capture keeps its grab.
    QStringList capturesLeft() const {
        QStringList found;
        for (const QString& root : {temporary, runtime}) {
            QDirIterator it(root, {QStringLiteral("*.png")}, QDir::Files | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                found.append(it.next());
        }
        return found;
    }
    void waitForCaptureFile() {
        QElapsedTimer timer;
        timer.start();
        while (capturesLeft().isEmpty() && timer.elapsed() < 10000)
            QThread::msleep(50);
        ASSERT_FALSE(capturesLeft().isEmpty()) << "the grab was not written";
    }
    void captureToTheEditPhase() {
        ASSERT_TRUE(xdotool({"key", "ctrl+shift+2"}));
        QThread::msleep(1500); // the overlay comes up
        ASSERT_TRUE(xdotool({"mousemove", "250", "150", "mousedown", "1", "mousemove", "300", "180",
                             "mousemove", "350", "250", "mouseup", "1"}));
        ASSERT_NO_FATAL_FAILURE(waitForCaptureFile());
    }
    void signalAndWait(int signal) {
        ASSERT_EQ(::kill(pid_t(program.processId()), signal), 0);
        ASSERT_TRUE(program.waitForFinished(10000)) << "the program did not end";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "killed by the signal, not ended by it";
        EXPECT_EQ(program.exitCode(), 0);
    }
};

class TerminationTest : public TerminationFixture, public ::testing::WithParamInterface<int> {};

TEST_P(TerminationTest, EndsInOrderGivingTheShortcutBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_FALSE(OtherClient::shortcutIsFree(x.display()));
    ASSERT_NO_FATAL_FAILURE(signalAndWait(GetParam()));
    EXPECT_TRUE(OtherClient::shortcutIsFree(x.display()));
}


TEST_P(TerminationTest, CaptureInTheEditPhaseEndsWithItsGrabDeleted) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(captureToTheEditPhase());
    // The grab is the user's alone while the overlay is up.
    const QFileInfo grab(capturesLeft().first());
    EXPECT_EQ(grab.absolutePath(), runtime + QStringLiteral("/ombrix/captures"));
    EXPECT_EQ(grab.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(QFileInfo(grab.absolutePath()).permissions() &
                  ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_NO_FATAL_FAILURE(signalAndWait(GetParam()));
    EXPECT_EQ(capturesLeft(), QStringList());
}

using KilledProgramTest = TerminationFixture;
using FirstStartTerminationTest = TerminationFixture;

// The first start's alert closes only by a choice; it must not hold a log-out up.
TEST_F(FirstStartTerminationTest, EndsWhileTheAlertIsUp) {
    platform::UserDefaults().removeObject(ScreenshotStorage::key);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitForActive(QStringLiteral("Ombrix"))) << activeWindow().toStdString();
    ASSERT_NO_FATAL_FAILURE(signalAndWait(SIGTERM));
}

TEST_F(KilledProgramTest, WhatACaptureLeftGoesAtTheNextLaunch) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(captureToTheEditPhase());
    program.kill();
    ASSERT_TRUE(program.waitForFinished(10000));
    ASSERT_FALSE(capturesLeft().isEmpty());
    ASSERT_NO_FATAL_FAILURE(start());
    QElapsedTimer timer;
    timer.start();
    while (!capturesLeft().isEmpty() && timer.elapsed() < 10000)
        QThread::msleep(50);
    EXPECT_EQ(capturesLeft(), QStringList());
    EXPECT_EQ(program.state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

} // namespace
