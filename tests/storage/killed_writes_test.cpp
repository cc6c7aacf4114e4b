#include "platform/user_defaults.h"
#include "storage/screenshot_storage.h"
#include "support/temp_tree.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

// Killed at any moment while marking up or saving, the writer leaves whole files only, and what its
// temporaries left goes the next time the folder is listed.
TEST(KilledWrites, LeaveWholeFilesAndNoStrayOnceTheFolderIsListed) {
    TempTree tree;
    const QString folder = tree.mkdir("Pictures/Скриншоты");
    const QString source = tree.write("capture.png", QByteArray(3 << 20, 'c'));
    tree.write("Pictures/Скриншоты/shot.png", QByteArray(4 << 20, 'a'));
    ScreenshotStorage storage(std::make_shared<platform::UserDefaults>(tree.path("settings.ini")),
                              QUrl::fromLocalFile(folder));
    storage.selectLocal();

    const auto entries = [&] {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    const auto strays = [&] { return entries().filter(QRegularExpression(QStringLiteral("^\\."))); };

    QProcess writers;
    writers.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writers.start(QStringLiteral(INTERRUPTED_WRITER), {folder, source});
    ASSERT_TRUE(writers.waitForStarted());
    const auto readLine = [&] {
        while (!writers.canReadLine() && writers.waitForReadyRead(30000)) {
        }
        return writers.readLine().trimmed();
    };
    // Starts a writer, lets it write for `ms` milliseconds (or until `until` holds), and kills it.
    const auto killAfter = [&](int ms, const std::function<bool()>& until = {}) {
        writers.write("go\n");
        const pid_t child = pid_t(readLine().toInt());
        ASSERT_GT(child, 0);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms && !(until && until()))
            QThread::usleep(200);
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        ASSERT_EQ(readLine(), "ended");
    };

    // How long a writer takes to its first temporary here (sanitizers slow it down a lot): kills are spread
    // over twice that, so they land before, during and between writes.
    QElapsedTimer clock;
    clock.start();
    ASSERT_NO_FATAL_FAILURE(killAfter(60000, [&] { return !strays().isEmpty(); }));
    const int firstWrite = std::max(1, int(clock.elapsed()));
    RecordProperty("first write ms", firstWrite);
    const QStringList probed = strays();
    ASSERT_FALSE(probed.isEmpty()) << "the writer wrote nothing in a minute";

    std::random_device seedSource;
    const unsigned seed = seedSource();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::uniform_int_distribution<int> delay(0, 2 * firstWrite);
    // Later writes already take what is old enough; every temporary a kill left is counted once.
    QSet<QString> left;
    const int kills = 200;
    for (int round = 0; round < kills; ++round) {
        ASSERT_NO_FATAL_FAILURE(killAfter(delay(random)));
        for (const QString& name : strays()) {
            if (!probed.contains(name))
                left.insert(name);
        }
    }
    writers.closeWriteChannel();
    ASSERT_TRUE(writers.waitForFinished());
    // If no kill had landed inside a write, the test would prove nothing.
    ASSERT_FALSE(left.isEmpty());
    RecordProperty("temporaries left by kills", int(left.size()));
    RecordProperty("still there after the kills", int(strays().size()));
    // They were left earlier than any write that could still be running.
    const timespec earlier[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    for (const QString& name : strays())
        ::utimensat(AT_FDCWD, QFile::encodeName(folder + u'/' + name).constData(), earlier, 0);

    const QList<QUrl> listed = storage.screenshots();
    for (const QString& name : entries()) {
        EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
        const QByteArray content = TempTree::read(folder + u'/' + name);
        const bool whole = name == QStringLiteral("shot.png")
                               ? content == QByteArray(4 << 20, 'a') || content == QByteArray(4 << 20, 'b')
                               : content == QByteArray(3 << 20, 'c');
        EXPECT_TRUE(whole) << name.toStdString() << " holds " << content.size() << " bytes";
    }
    EXPECT_EQ(listed.size(), entries().size());
}
