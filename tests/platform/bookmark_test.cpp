/*
 * Bookmarks real folders in a temporary tree, then checks what resolving the bytes gives once the
 * folder has stayed, moved, been replaced or gone. The bytes from create are all that passes to
 * resolve, so they are taken before the folder is touched. A result carries a url and a stale
 * flag, which asks for renewal whenever the bookmarked folder is no longer at its old path.
 * Failure is a PlatformError, not an empty result.
 */
#include "platform/bookmark.h"
#include "platform/errors.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

using platform::Bookmark;

TEST(Bookmark, ResolvesInPlaceWithoutRenewal) {
    TempTree tree;
    const QString folder = tree.mkdir("Docs/Ombrix");
    const auto r = Bookmark::resolve(Bookmark::create(QUrl::fromLocalFile(folder)));
    EXPECT_EQ(r.url.toLocalFile(), folder);
    EXPECT_FALSE(r.stale);
}

TEST(Bookmark, FollowsTheFolderAndOtherwiseTakesItsPlace) {
    struct Case {
        const char* name;
        QString moveTo; // below "Away", out of the search's reach, another folder takes its place
        QStringList roots;
        QString expected;
    };
    const Case cases[] = {
        {"renamed beside itself", "Docs/Shots", {}, "Docs/Shots"},
        {"moved below a search root", "Other/Deep/Ombrix", {"Other"}, "Other/Deep/Ombrix"},
        {"replaced by a new folder of the same name", "Away/Ombrix", {}, "Docs/Ombrix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        const QString folder = tree.mkdir("Docs/Ombrix");
        const QByteArray data = Bookmark::create(QUrl::fromLocalFile(folder));
        QDir().mkpath(QFileInfo(tree.path(c.moveTo)).path());
        ASSERT_TRUE(QDir().rename(folder, tree.path(c.moveTo)));
        // Made after the rename, so the old path holds a different folder. With no roots to
        // search, resolve settles for it and reports it stale.
        if (c.moveTo.startsWith("Away/"))
            tree.mkdir("Docs/Ombrix");
        QStringList roots;
        for (const QString& root : c.roots)
            roots << tree.path(root);
        const auto r = Bookmark::resolve(data, roots);
        EXPECT_EQ(r.url.toLocalFile(), tree.path(c.expected));
        EXPECT_TRUE(r.stale);
    }
}

TEST(Bookmark, FailsForGarbageAndForAFolderThatIsGone) {
    TempTree tree;
    const QString folder = tree.mkdir("Docs/Ombrix");
    const QByteArray data = Bookmark::create(QUrl::fromLocalFile(folder));
    // One byte too few or too many fails as garbage does.
    for (const QByteArray& bad :
         {QByteArray(), QByteArray("garbage"), data.left(data.size() - 1), data + "x"})
        EXPECT_THROW(Bookmark::resolve(bad), platform::PlatformError);
    QDir(tree.path("Docs")).removeRecursively();
    EXPECT_THROW(Bookmark::resolve(data, {tree.path()}), platform::PlatformError);
    EXPECT_THROW(Bookmark::create(QUrl::fromLocalFile(folder)), platform::PlatformError);
}
