// The real program run by two real users of one machine that share a temporary folder and have no session
// runtime folder: each gets a private runtime folder of its own, and a folder another user prepared is
// refused rather than shared.
#include "support/stop_process.h"
#include "support/wait_until.h"
#include "support/x_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t nobody = 65534;
// A user id that no account has: a throw-away user for this test alone.
constexpr uid_t stranger = 54321;

struct stat statOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

class OtherUsersTest : public ::testing::Test {
protected:
    XServer x{1200, 800};
    // Like /tmp: everyone may create, only owners may remove.
    QTemporaryDir shared{QStringLiteral("/tmp/ombrix-users-XXXXXX")};
    QTemporaryDir homes{QStringLiteral("/tmp/ombrix-homes-XXXXXX")};
    QProcess windowManager;
    std::vector<std::unique_ptr<QProcess>> processes;

    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "switching users needs the superuser";
        ASSERT_TRUE(x.isRunning());
        ASSERT_TRUE(x.startWindowManager(windowManager));
        ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(homes.path()).constData(), 0755), 0);
        // Where every user can run them, whoever owns the build: the GUI program and the capture tool stay
        // beside the command.
        QDir().mkpath(homes.path() + QStringLiteral("/bin"));
        const QString built = QFileInfo(QStringLiteral(OMBRIX_PROGRAM)).absolutePath();
        for (const QString& file :
             {QStringLiteral(OMBRIX_PROGRAM), QStringLiteral(INSTANCE_IMPOSTOR),
              built + QStringLiteral("/ombrix-app"), built + QStringLiteral("/ombrix-screencapture")}) {
            const QString copy = program(QFileInfo(file).fileName());
            ASSERT_TRUE(QFile::copy(file, copy)) << file.toStdString();
            ASSERT_EQ(::chmod(QFile::encodeName(copy).constData(), 0755), 0);
        }
    }
    QString program(const QString& name) const { return homes.path() + QStringLiteral("/bin/") + name; }
    void TearDown() override {
        for (auto& p : processes)
            stopProcess(*p);
        stopProcess(windowManager);
    }
    // Starts a program as the user, with a home of its own, the shared temporary folder and no runtime
    // folder.
    QProcess& startAs(uid_t uid, const QString& program, const QStringList& arguments) {
        const QString home = homes.path() + u'/' + QString::number(uid);
        QDir().mkpath(home);
        ::chown(QFile::encodeName(home).constData(), uid, uid);
        QProcessEnvironment environment = x.environment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("TMPDIR"), shared.path());
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(home);
        process->start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(uid),
                                                              QStringLiteral("--regid=%1").arg(uid),
                                                              QStringLiteral("--clear-groups"), program} +
                                                      arguments);
        process->waitForStarted();
        processes.push_back(std::move(process));
        return *processes.back();
    }
    QString runtimeFolderOf(uid_t uid) const { return shared.path() + QStringLiteral("/ombrix-%1").arg(uid); }
};

TEST_F(OtherUsersTest, EachUserHasAPrivateRuntimeFolder) {
    QProcess& first = startAs(stranger, program(QStringLiteral("ombrix")), {});
    QProcess& second = startAs(nobody, program(QStringLiteral("ombrix")), {});
    for (const auto& [uid, process] : {std::pair{stranger, &first}, std::pair{nobody, &second}}) {
        const QString socket = runtimeFolderOf(uid) + QStringLiteral("/ombrix.instance");
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socket); }, 15000))
            << "user " << uid << " is not running";
        const struct stat folder = statOf(runtimeFolderOf(uid));
        EXPECT_EQ(folder.st_uid, uid);
        EXPECT_EQ(folder.st_mode, S_IFDIR | 0700);
        EXPECT_EQ(process->state(), QProcess::Running);
    }
    // A second start of one user reaches that user's program, not the other's.
    QProcess& again = startAs(stranger, program(QStringLiteral("ombrix")), {});
    ASSERT_TRUE(again.waitForFinished(20000));
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(second.state(), QProcess::Running);
}

TEST_F(OtherUsersTest, AFolderPreparedByAnotherUserIsRefused) {
    QProcess& impostor =
        startAs(nobody, program(QStringLiteral("instance_impostor")), {runtimeFolderOf(stranger), "60"});
    ASSERT_TRUE(impostor.waitForReadyRead(10000));
    ASSERT_EQ(impostor.readLine().trimmed(), "ready");

    QProcess& victim =
        startAs(stranger, program(QStringLiteral("ombrix")), {QStringLiteral("ombrix://capture")});
    victim.setReadChannel(QProcess::StandardError);
    const QString refusal =
        QStringLiteral("Служебная папка Ombrix «") + runtimeFolderOf(stranger) +
        QStringLiteral("» принадлежит другому пользователю или открыта для других. Удалите "
                       "её и запустите Ombrix снова.");
    // Qt may first warn that the session has no runtime folder.
    QString said;
    EXPECT_TRUE(waitUntil(
        [&] {
            victim.waitForReadyRead(100);
            said += QString::fromUtf8(victim.readAll());
            return said.contains(refusal) || victim.state() == QProcess::NotRunning;
        },
        15000))
        << said.toStdString();
    EXPECT_TRUE(said.contains(refusal)) << said.toStdString();
    // The same message stands in a window for whoever started it from the desktop.
    ASSERT_TRUE(x.run(QStringLiteral("xdotool"), {"search", "--sync", "--onlyvisible", "--name", "^Ombrix$",
                                                  "windowactivate", "--sync"}));
    QThread::msleep(500);
    ASSERT_TRUE(x.run(QStringLiteral("xdotool"), {"key", "Return"}));
    ASSERT_TRUE(victim.waitForFinished(10000));
    EXPECT_EQ(victim.exitCode(), 1);
    impostor.waitForReadyRead(1000);
    EXPECT_EQ(impostor.readAll(), QByteArray()) << "the other user received the arguments";
}

} // namespace
