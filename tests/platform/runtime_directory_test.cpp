/*
 * Checks on real folders how the application's private folder is chosen and secured. The first
 * test hands ensurePrivateDirectory a path in various states and expects either a folder of mode
 * 0700 or an OmbrixError that leaves the path's mode as it was. The second steers runtimeDirectory
 * and runtimeDirectoryPath through XDG_RUNTIME_DIR and TMPDIR, which are process-wide, so its
 * steps build on the values set before them.
 */
#include "platform/errors.h"
#include "platform/runtime_directory.h"
#include "support/temp_tree.h"

#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace platform;

namespace {

// Uses lstat, so a symbolic link reports its own type and bits, not those of its target. A path
// that cannot be examined gives 0, which equals no folder mode expected here.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

const QString refusal = QStringLiteral(
    "» принадлежит другому пользователю или открыта для других. Удалите её и запустите Ombrix снова.");

} // namespace

TEST(RuntimeDirectory, IsMadeOursAloneOrRefused) {
    const struct {
        const char* name;
        // Brings the path into the state under test. Group and other bits are set with chmod after
        // mkdir, since the umask could strip them from the mode given to mkdir.
        std::function<void(const QString& path, TempTree& tree)> prepare;
        bool usable;
    } cases[] = {
        {"missing, with a missing parent", [](const QString&, TempTree&) {}, true},
        {"ours, closed", [](const QString& path, TempTree&) { ::mkdir(QFile::encodeName(path), 0700); },
         true},
        {"ours, readable by others: closed now",
         [](const QString& path, TempTree&) {
             ::mkdir(QFile::encodeName(path), 0700);
             ::chmod(QFile::encodeName(path), 0755);
         },
         true},
        {"ours, writable by everyone",
         [](const QString& path, TempTree&) {
             ::mkdir(QFile::encodeName(path), 0700);
             ::chmod(QFile::encodeName(path), 0777);
         },
         false},
        {"ours, writable by the group",
         [](const QString& path, TempTree&) {
             ::mkdir(QFile::encodeName(path), 0700);
             ::chmod(QFile::encodeName(path), 0770);
         },
         false},
        {"a symbolic link to a folder of ours",
         [](const QString& path, TempTree& tree) { QFile::link(tree.mkdir("elsewhere"), path); }, false},
        {"a file", [](const QString& path, TempTree&) { QFile(path).open(QIODevice::WriteOnly); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.mkdir("tmp");
        // The missing case lies one level deeper: tmp exists but tmp/run does not, so the parent
        // has to be made as well. The others sit directly in tmp, because the mkdir in prepare
        // makes no parents.
        const QString path = tree.path(c.usable && std::string(c.name).starts_with("missing")
                                           ? QStringLiteral("tmp/run/ombrix-1")
                                           : QStringLiteral("tmp/ombrix-1"));
        c.prepare(path, tree);
        if (c.usable) {
            EXPECT_NO_THROW(ensurePrivateDirectory(path));
            EXPECT_EQ(modeOf(path), S_IFDIR | 0700);
        } else {
            const mode_t before = modeOf(path);
            try {
                ensurePrivateDirectory(path);
                ADD_FAILURE() << "used";
            } catch (const OmbrixError& e) {
                EXPECT_EQ(e.errorDescription, QStringLiteral("Служебная папка Ombrix «") + path + refusal);
            }
            EXPECT_EQ(modeOf(path), before) << "changed what it refused";
        }
    }
}

TEST(RuntimeDirectory, LivesInTheSessionsRuntimeFolderElseInTheTemporaryFolder) {
    TempTree tree;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR"), savedTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tree.mkdir("tmp")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tree.mkdir("run")));
    EXPECT_EQ(runtimeDirectory(), tree.path("run/ombrix"));
    // An empty, a relative and a nonexistent folder each lead to the fallback, whose name carries
    // the effective user id: for id 1000 it is tmp/ombrix-1000.
    for (const QByteArray& unusable :
         {QByteArray(), QByteArray("relative/run"), QFile::encodeName(tree.path("none"))}) {
        qputenv("XDG_RUNTIME_DIR", unusable);
        EXPECT_EQ(runtimeDirectory(), tree.path("tmp/ombrix-") + QString::number(::geteuid()))
            << unusable.constData();
    }
    EXPECT_EQ(modeOf(tree.path("tmp/ombrix-") + QString::number(::geteuid())), S_IFDIR | 0700);
    // Every name of the temporary folder leads to the same place; one that does not exist is no place.
    const QString own = QStringLiteral("/ombrix-") + QString::number(::geteuid());
    ASSERT_TRUE(QFile::link(tree.path("tmp"), tree.path("link")));
    // XDG_RUNTIME_DIR still names the missing folder from the last round above, so TMPDIR decides.
    // /tmp is canonicalised too, as it may itself be a link.
    for (const auto& [temporary, expected] :
         {std::pair{tree.path("link"), tree.path("tmp") + own},
          std::pair{tree.path("tmp/../tmp/"), tree.path("tmp") + own},
          std::pair{tree.path("none"), QFileInfo(QStringLiteral("/tmp")).canonicalFilePath() + own}}) {
        qputenv("TMPDIR", QFile::encodeName(temporary));
        EXPECT_EQ(runtimeDirectoryPath(), expected) << temporary.toStdString();
    }
    qputenv("XDG_RUNTIME_DIR", saved);
    qputenv("TMPDIR", savedTemp);
}
