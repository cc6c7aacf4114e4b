/*
 * Checks how a capture gets its file name, how saving copies it into a folder, and how a
 * coordinated write reports its outcome. The saving tests work on real files in a TempTree, while
 * the write tests pass callbacks that record their runs or throw. The last test starts two
 * instances of a separate writer program on one target and, once both have exited, judges them by
 * the file they left behind.
 */
#include "platform/errors.h"
#include "platform/runtime_directory.h"
#include "storage/screenshot_storage.h"
#include "support/temp_tree.h"

#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// A coordinator that gives up without ever running the accessor.
class GivingUpCoordinator : public FileCoordinator {
public:
    // Returns normally instead of throwing, so the caller can tell that the write was skipped only
    // from its body not having run.
    void coordinateWriting(const QUrl&, WritingOptions, const std::function<void(const QUrl&)>&) override {}
};

TEST(CaptureName, HasTheFixedShapeWhateverTheLocale) {
    const QLocale previous;
    // Egyptian Arabic has its own digits in QLocale, so a name formatted through the default
    // locale would not match the ASCII digits expected below.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    const QString name = ScreenshotStorage::captureName(QDateTime(QDate(2026, 12, 15), QTime(3, 56, 44)));
    // The default locale belongs to the whole process, so it is put back before the checks and
    // later tests are not affected.
    QLocale::setDefault(previous);
    // 03:56:44 on 15 December must keep its leading zero and appear as "2026-12-15 03.56.44". The
    // suffix is checked by shape alone: eight uppercase hexadecimal digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Ombrix 2026-12-15 03\\.56\\.44-[0-9A-F]{8}\\.png$"))
                    .match(name)
                    .hasMatch())
        << name.toStdString();
    EXPECT_FALSE(name.contains(u':'));
}

TEST(SaveCapture, CopiesUnderANewNameAndKeepsTheSource) {
    TempTree tree;
    const QString source = tree.write("tmp/capture.png", "PNG bytes");
    const QUrl folder = QUrl::fromLocalFile(tree.mkdir("Shots"));
    const QUrl first = ScreenshotStorage::saveCapture(QUrl::fromLocalFile(source), folder);
    // The second save follows at once, usually within the same second, so the suffix is what has
    // to keep the two names apart.
    const QUrl second = ScreenshotStorage::saveCapture(QUrl::fromLocalFile(source), folder);
    const QRegularExpression pattern(
        QStringLiteral("^Ombrix \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d-[0-9A-F]{8}\\.png$"));
    for (const QUrl& url : {first, second}) {
        EXPECT_TRUE(pattern.match(url.fileName()).hasMatch()) << url.fileName().toStdString();
        EXPECT_EQ(QFileInfo(url.toLocalFile()).path(), folder.toLocalFile());
        EXPECT_EQ(TempTree::read(url.toLocalFile()), "PNG bytes");
    }
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFileInfo::exists(source));
    // Nothing but the two shots is left in the folder (no temporary files).
    EXPECT_EQ(
        QDir(folder.toLocalFile()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
        2);
}

TEST(SaveCapture, FailuresCreateNothing) {
    TempTree tree;
    const QString source = tree.write("capture.png");
    const QString missingFolder = tree.path("Missing");
    // The destination has to exist beforehand: saving throws and does not create the folder on the
    // way.
    EXPECT_THROW(
        ScreenshotStorage::saveCapture(QUrl::fromLocalFile(source), QUrl::fromLocalFile(missingFolder)),
        PlatformError);
    EXPECT_FALSE(QFileInfo::exists(missingFolder));

    const QString folder = tree.mkdir("Shots");
    EXPECT_THROW(ScreenshotStorage::saveCapture(QUrl::fromLocalFile(tree.path("gone.png")),
                                                QUrl::fromLocalFile(folder)),
                 PlatformError);
    // Hidden entries count here too, so a half-made temporary file left by the failed copy would
    // fail the check.
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST(CoordinatedWrite, ReportsTheBodyAndTheCoordinator) {
    TempTree tree;
    const QUrl target = QUrl::fromLocalFile(tree.path("shot.png"));

    int runs = 0;
    QUrl handed;
    ScreenshotStorage::coordinatedWrite(target, true, [&](const QUrl& url) {
        ++runs;
        handed = url;
    });
    // With the default coordinator the body runs exactly once and is handed the same URL that the
    // caller passed.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(handed, target);

    try {
        ScreenshotStorage::coordinatedWrite(target, false, [](const QUrl&) { throw OmbrixError("тело"); });
        ADD_FAILURE() << "the body's failure was lost";
    } catch (const OmbrixError& e) {
        // The body's own exception comes out with its description intact, not replaced by a
        // general message about saving.
        EXPECT_EQ(e.errorDescription, "тело");
    }

    GivingUpCoordinator givingUp;
    try {
        ScreenshotStorage::coordinatedWrite(
            target, false,
            [&](const QUrl& url) {
                TempTree::read(url.toLocalFile());
                ++runs;
            },
            givingUp);
        ADD_FAILURE() << "a write that never ran reported success";
    } catch (const OmbrixError& e) {
        EXPECT_EQ(e.errorDescription, QStringLiteral("Система прервала сохранение снимка."));
    }
    // Still 1 from the first call: the body given to the coordinator that gave up never reached
    // its increment.
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(QFileInfo::exists(target.toLocalFile()));
}

// Every write is one unbroken block of one writer's lines, and the lock files go with their last holder:
// few long writes, and many short ones, where one process removes the lock file as the other arrives.
TEST(CoordinatedWrite, TwoProcessesNeverInterleaveAndLeaveNoLockFile) {
    // The first case has each process make 4 writes of 25 lines, 200 lines in all; the second has
    // 150 writes of 2 lines, 600 in all.
    const struct { int rounds, lines; } cases[] = {{4, 25}, {150, 2}};
    for (const auto [rounds, lines] : cases) {
        SCOPED_TRACE(std::to_string(rounds) + " rounds of " + std::to_string(lines) + " lines");
        TempTree tree;
        const QString target = tree.path("shared.png");
        QProcess a, b;
        for (auto [process, letter] : {std::pair{&a, "A"}, std::pair{&b, "B"}}) {
            process->setProcessChannelMode(QProcess::ForwardedChannels);
            process->start(QStringLiteral(COORDINATED_WRITER),
                           {target, letter, QString::number(rounds), QString::number(lines)});
        }
        ASSERT_TRUE(a.waitForFinished(60000) && b.waitForFinished(60000));
        ASSERT_EQ(a.exitCode(), 0);
        ASSERT_EQ(b.exitCode(), 0);

        const QList<QByteArray> written = TempTree::read(target).split('\n');
        // Splitting after the final newline yields one empty last element, hence the extra one: 2
        // * 4 * 25 + 1 = 201 in the first case.
        ASSERT_EQ(written.size(), 2 * rounds * lines + 1);
        // Lines are compared with the first line of their block. With 25 lines to a block, block 3
        // covers indexes 75 to 99, and a line from the other writer among them would differ.
        for (int block = 0; block < 2 * rounds; ++block) {
            for (int i = 1; i < lines; ++i)
                ASSERT_EQ(written[block * lines + i], written[block * lines])
                    << "block " << block << " line " << i;
        }
        EXPECT_EQ(QDir(platform::runtimeDirectoryPath()).entryList({QStringLiteral("*.lock")}, QDir::Files),
                  QStringList());
    }
}

} // namespace
