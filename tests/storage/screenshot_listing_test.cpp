/*
 * Checks which directory entries the storage lists as screenshots, in what order, and under which
 * URLs. The tests fill a temporary folder with files, links, special files and placeholders, then
 * compare the names that come back. The fixture starts with the local folder; a test that needs
 * cloud rules first switches the same storage over to a folder inside the fake drive. Listing also
 * changes the disk, since it clears away old leftovers of writes, and one test covers that.
 */
#include "storage/screenshot_storage.h"
#include "support/fake_cloud_drive.h"
#include "support/temp_tree.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace platform;

namespace {

class ListingTest : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration, so the tree has to stay first: the
    // folders are made in it, and the storage at the end takes the folder and the drive.
    TempTree tree;
    QString folder = tree.mkdir("Pictures/Скриншоты");
    QString cloudRoot = tree.mkdir("Cloud");
    std::shared_ptr<FakeCloudDrive> cloud = std::make_shared<FakeCloudDrive>(cloudRoot);
    ScreenshotStorage storage{
        std::make_shared<UserDefaults>(tree.path("settings.ini")), QUrl::fromLocalFile(folder), {}, cloud};

    // Keeps the order in which the storage returns the files, so comparisons with this list check
    // sorting as well as selection.
    QStringList names() {
        QStringList result;
        for (const QUrl& url : storage.screenshots())
            result << url.fileName();
        return result;
    }
    // Must run before names() in a test about cloud files. The path is returned in canonical form
    // because the storage reports a cloud folder with symbolic links resolved, and the temporary
    // directory may itself be reached through one.
    QString useCloudFolder() {
        const QString picked = tree.mkdir("Cloud/Ombrix");
        storage.selectCloud(QUrl::fromLocalFile(picked));
        return QDir(picked).canonicalPath();
    }
};

TEST_F(ListingTest, LocalFolderListsVisiblePngFilesNewestNameFirst) {
    for (const char* name :
         {"b.png", "A.PNG", ".hidden.png", "notes.txt", "png", ".Shot.PNG.iCloud", "c.png.nextcloud"})
        tree.write(QStringLiteral("Pictures/Скриншоты/") + name);
    tree.mkdir("Pictures/Скриншоты/x.png");
    ASSERT_TRUE(QFile::link(folder + "/b.png", folder + "/link.png"));
    // The extension matches in either case, but "png" without a dot, hidden names, directories and
    // symbolic links are left out. Placeholder names mean nothing in a local folder. "b.png" comes
    // first because the order is descending and "b" (0x62) is above "A" (0x41).
    EXPECT_EQ(names(), (QStringList{"b.png", "A.PNG"}));
}

TEST_F(ListingTest, OrderIsByCodePointsOfComposedNames) {
    // U+1F600 sorts above U+FB00 by code point though not by UTF-16 unit; a decomposed "é" sorts as the
    // composed one, above "z".
    for (const QString& name :
         {QStringLiteral("Ombrix 2026-01-02 10.00.00-AAAAAAAA.png"),
          QStringLiteral("Ombrix 2026-01-01 23.59.59-FFFFFFFF.png"), QStringLiteral("a.png"),
          QStringLiteral("\U0001F600.png"), QStringLiteral("\uFB00.png"), QStringLiteral("z.png"),
          QStringLiteral("e\u0301.png")})
        tree.write("Pictures/Скриншоты/" + name);
    // In UTF-16 the emoji begins with the unit 0xD83D, which is below 0xFB00, so comparing units
    // would swap the first two. The decomposed name begins with "e" (0x65) and would fall below
    // "z" (0x7A) unless it were composed to U+00E9 for the comparison. The name that is returned
    // keeps its decomposed spelling.
    EXPECT_EQ(names(),
              (QStringList{QStringLiteral("\U0001F600.png"), QStringLiteral("\uFB00.png"),
                           QStringLiteral("e\u0301.png"), QStringLiteral("z.png"), QStringLiteral("a.png"),
                           QStringLiteral("Ombrix 2026-01-02 10.00.00-AAAAAAAA.png"),
                           QStringLiteral("Ombrix 2026-01-01 23.59.59-FFFFFFFF.png")}));
}

TEST_F(ListingTest, OddFileNamesDoNotBreakTheListing) {
    tree.write("Pictures/Скриншоты/good.png");
    tree.write("Pictures/Скриншоты/two\nlines.png");
    // A name that is not valid UTF-8 cannot be addressed through the program's paths; it is left out.
    const QByteArray bad = QFile::encodeName(folder) + "/bad\xff\xfe.png";
    // Created through the system call with raw bytes, because a QString path cannot carry the
    // invalid sequence to the disk.
    const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(names(), (QStringList{"two\nlines.png", "good.png"}));
    EXPECT_EQ(storage.screenshots().first().toLocalFile(), folder + "/two\nlines.png");
    ::unlink(bad.constData()); // the temporary folder's own clean-up cannot name it
}

TEST_F(ListingTest, OnlyRegularFilesAreShots) {
    tree.write("Pictures/Скриншоты/shot.png");
    // The special files are all named like screenshots, so nothing but their type can keep them
    // out. Opening a FIFO for reading would also block until some writer appeared.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/fifo.png").constData(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(folder + "/socket.png");
    // A socket path must fit a short fixed array. The strict comparison leaves room for the
    // terminating zero, which the value-initialised structure already holds.
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Only the superuser can make a device node.
    if (::geteuid() == 0) {
        ASSERT_EQ(
            ::mknod(QFile::encodeName(folder + "/device.png").constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    }
    EXPECT_EQ(names(), QStringList{"shot.png"});
    ::close(listener);
}

TEST_F(ListingTest, ListingRemovesWhatKilledWritesLeft) {
    const QString dead = tree.write("Pictures/Скриншоты/.shot.png.Ab12Cd");
    // Sets both the access and the modification time a minute back, so the leftover does not look
    // like a write that has just begun.
    const timespec earlier[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(dead).constData(), earlier, 0);
    tree.write("Pictures/Скриншоты/shot.png");
    // The listing itself does the removal, so it has to come before the check that the file is
    // gone.
    EXPECT_EQ(names(), QStringList{"shot.png"});
    EXPECT_FALSE(QFileInfo::exists(dead));
}

TEST_F(ListingTest, MissingFolderGivesNothingAndIsNotCreated) {
    QDir(folder).removeRecursively();
    EXPECT_TRUE(storage.screenshots().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(ListingTest, CloudPlaceholdersStandForTheirFiles) {
    const QString cloudFolder = useCloudFolder();
    tree.write("Cloud/Ombrix/Ombrix 2026-01-01 09.00.00-11111111.png");
    tree.write("Cloud/Ombrix/.Ombrix 2026-01-02 09.00.00-22222222.png.icloud");
    tree.write("Cloud/Ombrix/.Shot.PNG.iCloud");
    tree.write("Cloud/Ombrix/.notes.txt.icloud");
    // The sync clients' virtual files of files kept only online.
    tree.write("Cloud/Ombrix/Ombrix 2026-01-03 09.00.00-33333333.png.nextcloud");
    tree.write("Cloud/Ombrix/Ombrix 2026-01-04 09.00.00-44444444.png.owncloud");
    tree.write("Cloud/Ombrix/notes.txt.nextcloud");
    tree.write("Cloud/Ombrix/.hidden.png.nextcloud");
    // A placeholder is listed under its file's name: ".Shot.PNG.iCloud" loses the leading dot and
    // the last extension and becomes "Shot.PNG", which is first because "S" is above "O". What
    // remains must still be a visible PNG name, so the notes and the hidden file drop out.
    const QStringList expected{
        "Shot.PNG", "Ombrix 2026-01-04 09.00.00-44444444.png", "Ombrix 2026-01-03 09.00.00-33333333.png",
        "Ombrix 2026-01-02 09.00.00-22222222.png", "Ombrix 2026-01-01 09.00.00-11111111.png"};
    EXPECT_EQ(names(), expected);
    // The URL names the real file, although nothing but its placeholder is on disk at this point.
    EXPECT_EQ(storage.screenshots()[3],
              QUrl::fromLocalFile(cloudFolder + "/Ombrix 2026-01-02 09.00.00-22222222.png"));
    EXPECT_EQ(storage.screenshots()[2],
              QUrl::fromLocalFile(cloudFolder + "/Ombrix 2026-01-03 09.00.00-33333333.png"));

    // Downloaded while its placeholder is still there: one entry.
    tree.write("Cloud/Ombrix/Ombrix 2026-01-02 09.00.00-22222222.png");
    tree.write("Cloud/Ombrix/Ombrix 2026-01-03 09.00.00-33333333.png");
    EXPECT_EQ(names(), expected);
}

} // namespace
