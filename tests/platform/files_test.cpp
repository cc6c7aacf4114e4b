/*
 * Runs the file helpers against real files in a scratch tree and judges them by what is left on
 * disk. Copying, atomic writing and reading are checked for their contents, for the error raised
 * on failure and for stray hidden files. The last two tests cover the temporaries: first the name
 * pattern alone, then the cleanup, which also weighs age, lock, owner and kind of entry. A final
 * write into the same folder shows that writing triggers this cleanup too.
 */
#include "platform/errors.h"
#include "platform/files.h"
#include "support/temp_tree.h"

#include <QFileInfo>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

TEST(Files, CopyNeverReplacesAndLeavesNoTemporaryFile) {
    TempTree tree;
    const QString source = tree.write("a.png", "new");
    const QString existing = tree.write("b.png", "old");
    EXPECT_THROW(copyItem(source, existing), PlatformError);
    EXPECT_EQ(TempTree::read(existing), "old");
    copyItem(source, tree.path("c.png"));
    EXPECT_EQ(TempTree::read(tree.path("c.png")), "new");
    // The three are a.png, b.png and c.png. Hidden entries are listed because temporaries start
    // with a dot, so a leftover from either the refused or the successful copy would make four.
    EXPECT_EQ(QDir(tree.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST(Files, AtomicWriteReplacesWholeOrNotAtAll) {
    TempTree tree;
    const QString file = tree.write("a.png", "old");
    writeFileAtomically(file, "new");
    EXPECT_EQ(TempTree::read(file), "new");
    // The parent folder does not exist, so the write has to fail, and the count below shows that
    // it left nothing in the root.
    EXPECT_THROW(writeFileAtomically(tree.path("missing/b.png"), "x"), PlatformError);
    EXPECT_EQ(QDir(tree.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(Files, ErrorsCarryARussianReason) {
    TempTree tree;
    try {
        readFile(tree.path("missing.png"));
        // Reached only when nothing was thrown; without it a silent success would pass.
        ADD_FAILURE();
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.localizedDescription(),
                  QStringLiteral("Не удалось прочитать файл «missing.png»: нет такого файла или папки."));
    }
}

TEST(Files, ReadingAFifoNamedLikeAShotFailsAtOnce) {
    TempTree tree;
    const QString fifo = tree.path("x.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so the read runs on its
    // own thread and this one keeps the time limit.
    auto read = std::async(std::launch::async, [&] { return readFile(fifo); });
    // A future from std::async waits in its destructor, so leaving the test with the read still
    // stuck would hang the whole run.
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the stuck read go so the test can end, then fail.
        ::close(::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK));
        read.wait();
        FAIL() << "reading a FIFO waited for a writer";
    }
    try {
        // get() rethrows here what the read threw on its own thread.
        read.get();
        ADD_FAILURE() << "a FIFO was read as a shot";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.localizedDescription(),
                  QStringLiteral("Не удалось прочитать файл «x.png»: это не обычный файл."));
    }
    EXPECT_THROW(copyItem(fifo, tree.path("copy.png")), PlatformError);
    EXPECT_FALSE(QFileInfo::exists(tree.path("copy.png")));
}

TEST(Files, PendingFileNamesAreOurOwnOnly) {
    // The accepted shape is a dot, a non-empty name, .png in either case, another dot and six
    // letters or digits. "icloud" is itself six letters, so it fits that shape and needs an
    // exclusion of its own, whatever its case.
    const struct {
        const char* name;
        bool ours;
    } cases[] = {
        {".Ombrix 2026-01-02 10.00.00-AAAAAAAA.png.a1B2c3", true},
        {".A.PNG.zzzzzz", true},
        {".Shot.png.icloud", false}, // a sync client's placeholder
        {".Shot.png.iCloud", false},
        {"Shot.png.a1B2c3", false}, // not hidden
        {".Shot.png.a1B2c", false}, // five characters
        {".Shot.png.a1B2c3d", false},
        {".Shot.jpg.a1B2c3", false},
        {".png.a1B2c3", false}, // no name before the extension
        {".Shot.png.a1-2c3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPendingFileName(QString::fromUtf8(c.name)), c.ours) << c.name;
}

TEST(Files, OnlyDeadTemporariesOfOursAreRemoved) {
    TempTree tree;
    const QString folder = tree.mkdir("shots");
    // Sets access and modification time to the given number of seconds ago. Not following symlinks
    // matters for .link.png.EEEEEE, whose own time must change rather than that of kept.png.
    const auto age = [&](const QString& name, int seconds) {
        const QString path = folder + u'/' + name;
        const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
    };
    // Apart from .dead, each name has one reason to survive: a lock, a recent time, a sync
    // client's suffix, another owner or an ordinary visible name.
    for (const char* name : {".dead.png.AAAAAA", ".held.png.BBBBBB", ".young.png.CCCCCC", ".x.png.icloud",
                             ".theirs.png.DDDDDD", "kept.png"})
        tree.write(QStringLiteral("shots/") + name);
    // The link and the directory have matching names and get an old time, so only their kind can
    // save them.
    ASSERT_TRUE(QFile::link(folder + "/kept.png", folder + "/.link.png.EEEEEE"));
    ASSERT_EQ(::mkdir(QFile::encodeName(folder + "/.dir.png.FFFFFF").constData(), 0700), 0);
    // A write in progress holds its temporary.
    const int held = ::open(QFile::encodeName(folder + "/.held.png.BBBBBB").constData(), O_RDONLY);
    // flock belongs to the open file description, so a second open of the file conflicts with this
    // lock even within the same process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Giving a file to another user takes root. Otherwise .theirs stays our own and is expected to
    // go like .dead.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(folder + "/.theirs.png.DDDDDD").constData(), 65534, 65534), 0);
    }
    for (const char* name : {".dead.png.AAAAAA", ".held.png.BBBBBB", ".x.png.icloud", ".theirs.png.DDDDDD",
                             ".link.png.EEEEEE", ".dir.png.FFFFFF"})
        age(QString::fromUtf8(name), 60);
    age(QStringLiteral(".young.png.CCCCCC"), 2);

    removeStaleTemporaries(folder, staleTemporaryAgeSeconds);
    QStringList expected{".held.png.BBBBBB", ".young.png.CCCCCC", ".x.png.icloud",
                         ".link.png.EEEEEE", ".dir.png.FFFFFF",   "kept.png"};
    if (root)
        expected << ".theirs.png.DDDDDD";
    expected.sort();
    QStringList left =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, expected);

    // Once its writer is gone it goes too, with the next write into the folder.
    ::close(held);
    // Closing the descriptor released the lock, and the file still carries its 60-second-old time,
    // so nothing protects it now. The young one stays because the age limit applies here as well.
    writeFileAtomically(folder + "/kept.png", "new");
    EXPECT_FALSE(QFileInfo::exists(folder + "/.held.png.BBBBBB"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/.young.png.CCCCCC"));
}
