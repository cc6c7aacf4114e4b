#include "platform/cloud_drive.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

using namespace platform;

TEST(Files, CopyNeverReplacesAndLeavesNoTemporaryFile) {
    TempTree tree;
    const QString source = tree.write("a.png", "new");
    const QString existing = tree.write("b.png", "old");
    EXPECT_THROW(copyItem(source, existing), PlatformError);
    EXPECT_EQ(TempTree::read(existing), "old");
    copyItem(source, tree.path("c.png"));
    EXPECT_EQ(TempTree::read(tree.path("c.png")), "new");
    EXPECT_EQ(QDir(tree.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST(Files, AtomicWriteReplacesWholeOrNotAtAll) {
    TempTree tree;
    const QString file = tree.write("a.png", "old");
    writeFileAtomically(file, "new");
    EXPECT_EQ(TempTree::read(file), "new");
    EXPECT_THROW(writeFileAtomically(tree.path("missing/b.png"), "x"), PlatformError);
    EXPECT_EQ(QDir(tree.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(Files, ErrorsCarryARussianReason) {
    TempTree tree;
    try {
        readFile(tree.path("missing.png"));
        ADD_FAILURE();
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.localizedDescription(),
                  QStringLiteral("Не удалось прочитать файл «missing.png»: нет такого файла или папки."));
    }
}

TEST(CloudDrive, ItemsLieBelowTheRoot) {
    TempTree tree;
    DefaultCloudDrive drive(tree.path("Cloud"));
    const QString file = tree.write("Cloud/Ombrix/a.png");
    tree.write("Cloud/Ombrix/.b.png.icloud");
    tree.write("Outside/c.png");
    EXPECT_FALSE(
        DefaultCloudDrive(tree.path("Nowhere")).isCloudItem(QUrl::fromLocalFile(tree.path("Nowhere"))));
    EXPECT_TRUE(DefaultCloudDrive(tree.path("Cloud/")).isCloudItem(QUrl::fromLocalFile(file)));
    EXPECT_TRUE(drive.isCloudItem(QUrl::fromLocalFile(tree.path("Cloud"))));
    EXPECT_TRUE(drive.isCloudItem(QUrl::fromLocalFile(tree.path("Cloud/Ombrix/b.png"))));
    EXPECT_FALSE(drive.isCloudItem(QUrl::fromLocalFile(tree.path("Cloud/Ombrix/none.png"))));
    EXPECT_FALSE(drive.isCloudItem(QUrl::fromLocalFile(tree.path("Outside/c.png"))));
    ASSERT_TRUE(QFile::link(tree.path("Cloud/Ombrix"), tree.path("Outside/link")));
    EXPECT_TRUE(drive.isCloudItem(QUrl::fromLocalFile(tree.path("Outside/link/a.png"))));

    EXPECT_EQ(drive.downloadingStatus(QUrl::fromLocalFile(file)), DownloadingStatus::current);
    EXPECT_EQ(drive.downloadingStatus(QUrl::fromLocalFile(tree.path("Cloud/Ombrix/b.png"))),
              DownloadingStatus::notDownloaded);
    EXPECT_EQ(drive.downloadingStatus(QUrl::fromLocalFile(tree.path("Outside/c.png"))), std::nullopt);
}

TEST(CloudDrive, FlagsComeFromExtendedAttributes) {
    TempTree tree;
    DefaultCloudDrive drive(tree.path("Cloud"));
    const QString folder = tree.mkdir("Cloud/Ombrix");
    const QUrl url = QUrl::fromLocalFile(folder);
    EXPECT_EQ(drive.isShared(url), false);
    EXPECT_EQ(drive.isExcludedFromSync(url), false);
    EXPECT_EQ(drive.uploadingError(url), std::nullopt);
    const QByteArray path = QFile::encodeName(folder);
    if (::setxattr(path.constData(), "user.icloud.shared", "1", 1, 0) != 0)
        GTEST_SKIP() << "this file system keeps no user attributes";
    ::setxattr(path.constData(), "user.icloud.excluded-from-sync", "true", 4, 0);
    ::setxattr(path.constData(), "user.icloud.uploading-error", "Нет места", strlen("Нет места"), 0);
    EXPECT_EQ(drive.isShared(url), true);
    EXPECT_EQ(drive.isExcludedFromSync(url), true);
    EXPECT_EQ(drive.uploadingError(url), QStringLiteral("Нет места"));
}
