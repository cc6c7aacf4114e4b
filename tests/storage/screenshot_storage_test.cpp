/*
 * Checks how the storage remembers, resolves and changes the place where screenshots are kept. The
 * choice lives in a settings record with a location and, for the cloud, a bookmark to the folder.
 * Tests either write that record directly or go through selectCloud and selectLocal, then build
 * another storage on the same settings file to see what the next run makes of it. Refusals are
 * compared by their exact text, and the settings file byte by byte where a failure must leave it
 * alone.
 */
#include "platform/bookmark.h"
#include "platform/errors.h"
#include "storage/screenshot_storage.h"
#include "support/fake_cloud_drive.h"
#include "support/temp_tree.h"

#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// These texts are compared in full with what the storage throws, so a change to the wording there
// has to be made here as well.
const QString notInCloud = QStringLiteral("Выберите папку в Nextcloud.");
const QString unavailable = QStringLiteral(
    "Папка Nextcloud недоступна. Проверьте клиент Nextcloud или выберите хранилище в меню Ombrix.");
const QString alreadyShared = QStringLiteral(
    "К этой папке уже открыт общий доступ. Выберите личную папку, чтобы делиться каждым снимком отдельно.");
const QString chooseAgain = QStringLiteral("Выберите папку Nextcloud заново.");

// The message of whatever `f` throws, or "" when it succeeds.
template <typename F> QString failure(F&& f) {
    // Only the platform's Error is turned into text; another exception type passes through and
    // fails the test. Because success gives an empty string, comparing with an expected message
    // also catches a call that should have thrown and did not.
    try {
        f();
    } catch (const Error& e) {
        return e.localizedDescription();
    }
    return {};
}

class StorageTest : public ::testing::Test {
protected:
    TempTree tree;
    QString settingsFile = tree.path(QStringLiteral("settings.ini"));
    QString cloudRoot = tree.mkdir(QStringLiteral("Cloud"));
    // Just a path: the folder is not created here, unlike the cloud root above.
    QString localFolder = tree.path(QStringLiteral("Pictures/Скриншоты"));
    std::shared_ptr<FakeCloudDrive> cloud = std::make_shared<FakeCloudDrive>(cloudRoot);

    // A storage as one run of the program sees it; a second call is the next run.
    ScreenshotStorage storage() {
        // A new UserDefaults is made on the same file for each storage, so choices pass from one
        // run to the next through the file and not through memory. The fake drive, however, is
        // shared, and a change to it shows in storages made earlier.
        return ScreenshotStorage(std::make_shared<UserDefaults>(settingsFile),
                                 QUrl::fromLocalFile(localFolder), {}, cloud);
    }
    void setRecord(const QVariant& value) {
        // Goes round the storage, which lets tests plant records that it would not write itself,
        // such as a location of the wrong type.
        UserDefaults(settingsFile).setObject(value, ScreenshotStorage::key);
    }
    QVariantMap record() {
        // A record that is absent reads as an empty map, so tests can look up a key without
        // checking first.
        return UserDefaults(settingsFile).dictionary(ScreenshotStorage::key).value_or(QVariantMap());
    }
    // Comparing raw bytes shows that a failed call left the whole file alone, not just the keys a
    // test thinks of.
    QByteArray settingsBytes() { return TempTree::read(settingsFile); }
};

TEST_F(StorageTest, RecordStatesGiveSetupAndLocation) {
    struct Case {
        const char* name;
        QVariant record;
        bool needsSetup;
        StorageLocation location;
    };
    // Setup is needed when there is no dictionary or it has no location. A location that is
    // present but not recognised does not ask for setup again and falls back to local; the match
    // is exact, so "ICLOUD" counts as unrecognised. The cloud folder is not examined at this
    // stage: the bytes "x" are no bookmark, yet the location is still iCloud.
    const Case cases[] = {
        {"missing record", QVariant(), true, StorageLocation::local},
        {"no location key", QVariantMap{{"cloudFolder", QByteArray("x")}}, true, StorageLocation::local},
        {"local", QVariantMap{{"location", "local"}}, false, StorageLocation::local},
        {"iCloud", QVariantMap{{"location", "iCloud"}, {"cloudFolder", QByteArray("x")}}, false,
         StorageLocation::iCloud},
        {"iCloud in capitals is broken", QVariantMap{{"location", "ICLOUD"}}, false, StorageLocation::local},
        {"location of the wrong type", QVariantMap{{"location", 7}}, false, StorageLocation::local},
        {"location as data", QVariantMap{{"location", QByteArray("iCloud")}}, false, StorageLocation::local},
        {"record that is not a dictionary", QStringLiteral("iCloud"), true, StorageLocation::local},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the first case would not really be a missing record, and later cases would
        // start from the one before.
        QFile::remove(settingsFile);
        if (c.record.isValid())
            setRecord(c.record);
        EXPECT_EQ(storage().needsSetup(), c.needsSetup);
        EXPECT_EQ(storage().location(), c.location);
    }
}

TEST_F(StorageTest, DefaultStorageCreatesScreenshotsInPictures) {
    ScreenshotStorage plain;
    EXPECT_TRUE(plain.needsSetup());
    EXPECT_EQ(plain.location(), StorageLocation::local);
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // If the folder were already there, the checks below would not prove that folder(true) creates
    // it together with its parent.
    ASSERT_FALSE(QFileInfo::exists(pictures)); // the private test home has no Pictures yet
    const QUrl folder = plain.folder(true);
    EXPECT_EQ(QDir::cleanPath(folder.toLocalFile()), pictures + QStringLiteral("/Скриншоты"));
    EXPECT_TRUE(QFileInfo(folder.toLocalFile()).isDir());
    EXPECT_EQ(plain.folder(true), folder); // an existing folder is no error
    EXPECT_TRUE(plain.needsSetup());       // resolving the folder chooses nothing
}

// The Pictures folder is the one the desktop's user directories name, and the texts call it by its name.
TEST_F(StorageTest, PicturesFolderComesFromTheUserDirectories) {
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString home = QDir::homePath();
    EXPECT_EQ(ScreenshotStorage().picturesName(), QStringLiteral("Pictures"));
    QDir().mkpath(config);
    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // The value is written with $HOME, so the expected path below is the home directory followed
    // by the localised name.
    dirs.write("XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\nXDG_PICTURES_DIR=\"$HOME/Изображения\"\n");
    dirs.close();
    const ScreenshotStorage russian;
    // Removed before the checks, so they pass only if the storage took the location when it was
    // constructed. It also keeps the setting from reaching other tests.
    dirs.remove();
    EXPECT_EQ(russian.picturesName(), QStringLiteral("Изображения"));
    EXPECT_EQ(QDir::cleanPath(russian.localFolder().toLocalFile()),
              home + QStringLiteral("/Изображения/Скриншоты"));
    EXPECT_EQ(storage().picturesName(), QStringLiteral("Pictures"));
}

TEST_F(StorageTest, SuggestedRootOnlyWhenInCloud) {
    EXPECT_EQ(storage().suggestedCloudRoot(), QUrl::fromLocalFile(cloudRoot));
    QDir(cloudRoot).removeRecursively();
    // A root that has vanished from the disk is not suggested, even though the drive object still
    // knows its path.
    EXPECT_EQ(storage().suggestedCloudRoot(), std::nullopt);
}

TEST_F(StorageTest, SelectCloudPicksOrMakesTheOmbrixFolder) {
    struct Case {
        const char* name;
        QString picked; // below the cloud root
        bool existingSubfolder;
        QString expected;
    };
    // The picked folder is used directly only if its name is exactly "Ombrix"; otherwise a
    // subfolder of that name is found or made. So "Work/ombrix" leads to "Work/ombrix/Ombrix", and
    // the root itself to "Ombrix" directly below it.
    const Case cases[] = {
        {"folder named Ombrix is used itself", "Work/Ombrix", false, "Work/Ombrix"},
        {"other case gets a subfolder", "Work/ombrix", false, "Work/ombrix/Ombrix"},
        {"a plain folder gets a subfolder", "Work", false, "Work/Ombrix"},
        {"an existing subfolder is reused", "Docs", true, "Docs/Ombrix"},
        {"the root itself", "", false, "Ombrix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString picked = tree.mkdir("Cloud/" + c.picked);
        if (c.existingSubfolder)
            tree.write("Cloud/" + c.picked + "/Ombrix/old.png");
        ScreenshotStorage s = storage();
        s.selectCloud(QUrl::fromLocalFile(picked));
        const QString expected = QDir(cloudRoot).canonicalPath() + u'/' + c.expected;
        EXPECT_EQ(QDir::cleanPath(s.folder().toLocalFile()), expected);
        EXPECT_EQ(s.location(), StorageLocation::iCloud);
        // Selecting a cloud folder writes exactly these two entries. QVariantMap returns its keys
        // sorted, which fixes the order here.
        EXPECT_EQ(record().keys(), (QStringList{"cloudFolder", "location"}));
        if (c.existingSubfolder) {
            EXPECT_TRUE(QFileInfo::exists(expected + "/old.png"));
        }
        // The first case leaves "Work/Ombrix" behind, which is just what the third case expects to
        // be made new; without the removal it would merely be reused.
        QDir(expected).removeRecursively();
    }
}

TEST_F(StorageTest, SelectCloudResolvesSymbolicLinks) {
    const QString real = tree.mkdir("Cloud/Real");
    // The link itself lies outside the cloud root and its target inside, so the choice is accepted
    // only if the folder is judged by its resolved path.
    const QString link = tree.path("link");
    ASSERT_TRUE(QFile::link(real, link));
    ScreenshotStorage s = storage();
    s.selectCloud(QUrl::fromLocalFile(link));
    EXPECT_EQ(s.folder().toLocalFile(), QDir(real).canonicalPath() + "/Ombrix");
}

TEST_F(StorageTest, RefusedFoldersLeaveEverythingAsItWas) {
    tree.mkdir("Outside");
    tree.write("Cloud/file");
    tree.mkdir("Cloud/Shared");
    cloud->setShared(tree.path("Cloud/Shared"));
    tree.mkdir("Cloud/SharedInside/Ombrix");
    // The parent is not shared here, just the subfolder that would be used, so checking the picked
    // folder alone would miss it.
    cloud->setShared(tree.path("Cloud/SharedInside/Ombrix"));
    tree.mkdir("Cloud/Excluded");
    cloud->setExcluded(tree.path("Cloud/Excluded"));
    tree.mkdir("Cloud/A");
    tree.mkdir("Cloud/B");
    // The link's target is an ordinary folder within the cloud, which shows that the link itself
    // is the ground for refusal, not where it leads.
    ASSERT_TRUE(QFile::link(tree.path("Cloud/A"), tree.path("Cloud/B/Ombrix")));
    struct Case {
        const char* name;
        QString picked;
        QString message;
    };
    const Case cases[] = {
        {"outside the drive", "Outside", notInCloud},
        {"a file", "Cloud/file", unavailable},
        {"excluded from sync", "Cloud/Excluded", unavailable},
        {"shared", "Cloud/Shared", alreadyShared},
        {"shared Ombrix subfolder", "Cloud/SharedInside", alreadyShared},
        {"Ombrix subfolder is a symbolic link", "Cloud/B", unavailable},
    };
    // Puts a valid record in the file first, so the comparisons below have something that a
    // refused choice could damage.
    storage().selectLocal();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = settingsBytes();
        EXPECT_EQ(failure([&] { storage().selectCloud(QUrl::fromLocalFile(tree.path(c.picked))); }),
                  c.message);
        EXPECT_EQ(settingsBytes(), before);
    }
    // A refusal has to come before the subfolder is made, or these folders would be left with an
    // empty "Ombrix" inside.
    EXPECT_FALSE(QFileInfo::exists(tree.path("Cloud/Excluded/Ombrix")));
    EXPECT_FALSE(QFileInfo::exists(tree.path("Outside/Ombrix")));
}

TEST_F(StorageTest, LocalKeepsTheCloudFolderForResuming) {
    const QString picked = tree.mkdir("Cloud/Ombrix");
    storage().selectCloud(QUrl::fromLocalFile(picked));
    const QByteArray bookmark = record().value("cloudFolder").toByteArray();
    storage().selectLocal();
    EXPECT_EQ(record().value("location").toString(), "local");
    // Going local changes the location and keeps the bookmark byte for byte, which is what lets
    // resumeCloudFolder() work without asking for the folder again.
    EXPECT_EQ(record().value("cloudFolder").toByteArray(), bookmark);
    EXPECT_EQ(storage().folder().toLocalFile(), localFolder);

    // Resuming is saved as well: the two checks that follow use newly built storages, which can
    // know of it only from the settings file.
    EXPECT_TRUE(storage().resumeCloudFolder());
    EXPECT_EQ(storage().location(), StorageLocation::iCloud);
    EXPECT_EQ(storage().folder().toLocalFile(), QDir(picked).canonicalPath());
}

TEST_F(StorageTest, ResumeAndFolderWithoutAUsableBookmark) {
    // No stored folder: nothing to resume, nothing written.
    setRecord(QVariantMap{{"location", "local"}});
    QByteArray before = settingsBytes();
    // No stored folder is an ordinary answer, false, so the caller can ask for one. A stored value
    // that cannot be a bookmark is an error instead, as the next step shows.
    EXPECT_FALSE(storage().resumeCloudFolder());
    EXPECT_EQ(settingsBytes(), before);

    // A stored folder of the wrong type.
    setRecord(QVariantMap{{"location", "local"}, {"cloudFolder", "not data"}});
    before = settingsBytes();
    EXPECT_EQ(failure([&] { storage().resumeCloudFolder(); }), chooseAgain);
    EXPECT_EQ(settingsBytes(), before);

    // iCloud chosen but the folder lost.
    setRecord(QVariantMap{{"location", "iCloud"}});
    // Passing true does not help here: with the folder unknown there is nothing to create, and the
    // storage does not quietly fall back to the local one.
    EXPECT_EQ(failure([&] { storage().folder(true); }), chooseAgain);
    EXPECT_EQ(failure([&] { storage().screenshots(); }), chooseAgain);

    // Bytes that are no bookmark, and a folder that is gone: the platform's error, record untouched.
    setRecord(QVariantMap{{"location", "iCloud"}, {"cloudFolder", QByteArray("garbage")}});
    before = settingsBytes();
    EXPECT_EQ(failure([&] { storage().folder(); }),
              QStringLiteral("Сохранённая ссылка на папку повреждена."));
    EXPECT_EQ(settingsBytes(), before);
    const QString gone = tree.mkdir("Cloud/Gone/Ombrix");
    // The bookmark is made while the folder exists, then its whole parent is deleted, so the
    // bookmark is well formed but leads nowhere.
    setRecord(
        QVariantMap{{"location", "iCloud"}, {"cloudFolder", Bookmark::create(QUrl::fromLocalFile(gone))}});
    QDir(tree.path("Cloud/Gone")).removeRecursively();
    before = settingsBytes();
    // The message can still name the folder, by the last part of its path, although it is gone
    // from the disk.
    EXPECT_EQ(failure([&] { storage().folder(); }),
              QStringLiteral("Не удалось найти папку «Ombrix»: нет такого файла или папки."));
    EXPECT_EQ(settingsBytes(), before);
}

TEST_F(StorageTest, SharedFolderIsRefusedWhenResolved) {
    const QString picked = tree.mkdir("Cloud/Ombrix");
    storage().selectCloud(QUrl::fromLocalFile(picked));
    // The folder was private when chosen and became shared later, so the check at selection is not
    // enough and resolving has to repeat it. The record stays, so the choice itself is not lost.
    cloud->setShared(picked);
    const QByteArray before = settingsBytes();
    EXPECT_EQ(failure([&] { storage().folder(); }), alreadyShared);
    EXPECT_EQ(settingsBytes(), before);
}

TEST_F(StorageTest, MovedCloudFolderIsFoundAndItsBookmarkRenewed) {
    struct Case {
        const char* name;
        QString moveFrom;
        QString moveTo;
        QString expected;
    };
    // The bookmark has to follow the folder itself and not its path. In the last case the folder
    // keeps its own name and just its parent changes, from "Cloud/Work/Ombrix" to
    // "Cloud/Job/Ombrix".
    const Case cases[] = {
        {"renamed in place", "Cloud/Work/Ombrix", "Cloud/Work/Shots", "Cloud/Work/Shots"},
        {"moved to another folder", "Cloud/Work/Ombrix", "Cloud/Archive/2026/Ombrix",
         "Cloud/Archive/2026/Ombrix"},
        {"its parent renamed", "Cloud/Work", "Cloud/Job", "Cloud/Job/Ombrix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty cloud, since a folder left by an earlier case could be found in
        // place of the moved one.
        QDir(cloudRoot).removeRecursively();
        QDir().mkpath(cloudRoot);
        const QString picked = tree.mkdir("Cloud/Work/Ombrix");
        tree.write("Cloud/Work/Ombrix/shot.png");
        storage().selectCloud(QUrl::fromLocalFile(picked));
        const QByteArray oldBookmark = record().value("cloudFolder").toByteArray();

        // A rename does not create missing parents. This makes "Cloud/Archive/2026" for the second
        // case and changes nothing for the other two.
        QDir().mkpath(QFileInfo(tree.path(c.moveTo)).path());
        ASSERT_TRUE(QDir().rename(tree.path(c.moveFrom), tree.path(c.moveTo)));

        ScreenshotStorage nextRun = storage();
        // Worked out after the move, because canonicalPath() gives an empty string for a path that
        // does not exist.
        const QString expected = QDir(tree.path(c.expected)).canonicalPath();
        EXPECT_EQ(nextRun.folder().toLocalFile(), expected);
        EXPECT_EQ(nextRun.screenshots(), QList<QUrl>{QUrl::fromLocalFile(expected + "/shot.png")});
        // Finding the folder at its new place writes a new bookmark into the record while the
        // location stays the same, so later runs need not search again.
        EXPECT_NE(record().value("cloudFolder").toByteArray(), oldBookmark);
        EXPECT_EQ(record().value("location").toString(), "iCloud");
        // Once renewed, the bookmark resolves without another write.
        const QByteArray renewed = settingsBytes();
        EXPECT_EQ(storage().folder().toLocalFile(), expected);
        EXPECT_EQ(settingsBytes(), renewed);
    }
}

// Without a sync client the user shows the folder theirs keeps in the cloud; it is the cloud's root from then
// on, in this run and the next.
TEST_F(StorageTest, WithoutASyncClientThePickedFolderBecomesTheRoot) {
    // Neither directory is created, so the drive finds no sync client's configuration, whatever is
    // installed on the machine running the test.
    const SyncClientLocations nothingConfigured{tree.path("home/.config"), tree.path("home")};
    // Each call builds a new drive too, so a root that one run learnt can reach the next only
    // through the settings file.
    const auto run = [&] {
        return ScreenshotStorage(std::make_shared<UserDefaults>(settingsFile),
                                 QUrl::fromLocalFile(localFolder), {},
                                 std::make_shared<DefaultCloudDrive>(nothingConfigured));
    };
    EXPECT_EQ(run().suggestedCloudRoot(), std::nullopt);
    EXPECT_EQ(run().cloudNames().name, "Облако");

    const QString mega = QDir(tree.mkdir("MEGA")).canonicalPath();
    run().selectCloud(QUrl::fromLocalFile(tree.path("MEGA")));
    ScreenshotStorage next = run();
    // With no root known, the picked folder is accepted and becomes the root, while screenshots go
    // into an "Ombrix" subfolder below it, as with a configured client.
    EXPECT_EQ(next.folder().toLocalFile(), mega + "/Ombrix");
    EXPECT_EQ(next.suggestedCloudRoot(), QUrl::fromLocalFile(mega));
    EXPECT_EQ(next.cloudNames().in, "в «MEGA»");
    // The root is stored under a key of its own, apart from the record that holds the location and
    // the bookmark.
    EXPECT_EQ(UserDefaults(settingsFile).object(ScreenshotStorage::cloudRootKey).toString(), mega);

    // A personal folder inside it keeps the root; a refused folder elsewhere changes nothing.
    next.selectCloud(QUrl::fromLocalFile(tree.mkdir("MEGA/Личное")));
    // The new choice lies below the known root, so the screenshots move to "MEGA/Личное/Ombrix"
    // but the root remains "MEGA".
    EXPECT_EQ(run().folder().toLocalFile(), mega + "/Личное/Ombrix");
    EXPECT_EQ(run().suggestedCloudRoot(), QUrl::fromLocalFile(mega));
    tree.write("notes.txt");
    const QByteArray before = settingsBytes();
    // The picked path is a file outside the root. It must be turned down before the root is
    // replaced, otherwise the drive would go on under a wrong root and name, which the checks
    // after this one would reveal.
    EXPECT_EQ(failure([&] { next.selectCloud(QUrl::fromLocalFile(tree.path("notes.txt"))); }),
              "Выберите папку в облаке.");
    EXPECT_EQ(settingsBytes(), before);
    EXPECT_EQ(next.cloudNames().in, "в «MEGA»");

    // Another folder outside is the new root.
    const QString pcloud = QDir(tree.mkdir("pCloudDrive")).canonicalPath();
    next.selectCloud(QUrl::fromLocalFile(pcloud));
    EXPECT_EQ(run().folder().toLocalFile(), pcloud + "/Ombrix");
    // With no client to name the cloud, the root folder's own name serves, so the displayed name
    // changes along with the root.
    EXPECT_EQ(run().cloudNames().name, "pCloudDrive");
}

// The storage's own refusals name the cloud the way its client is called.
TEST_F(StorageTest, RefusalsNameTheProvider) {
    struct Case {
        CloudProvider provider;
        QString notInCloud, unavailable, chooseAgain;
    };
    // The wording is spelled out for each provider because Russian grammar differs between them:
    // Yandex Disk takes another preposition and is declined, so putting a name into one common
    // template would not give these sentences.
    const Case cases[] = {
        {CloudProvider::nextcloud, notInCloud, unavailable, chooseAgain},
        {CloudProvider::owncloud, "Выберите папку в ownCloud.",
         "Папка ownCloud недоступна. Проверьте клиент ownCloud или выберите хранилище в меню Ombrix.",
         "Выберите папку ownCloud заново."},
        {CloudProvider::yandexDisk, "Выберите папку на Яндекс Диске.",
         "Папка Яндекс Диска недоступна. Проверьте клиент Яндекс Диска или выберите хранилище в меню Ombrix.",
         "Выберите папку Яндекс Диска заново."},
        {CloudProvider::dropbox, "Выберите папку в Dropbox.",
         "Папка Dropbox недоступна. Проверьте клиент Dropbox или выберите хранилище в меню Ombrix.",
         "Выберите папку Dropbox заново."},
    };
    tree.mkdir("Outside");
    tree.write("Cloud/file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notInCloud.toStdString());
        ScreenshotStorage s(std::make_shared<UserDefaults>(settingsFile), QUrl::fromLocalFile(localFolder),
                            {}, std::make_shared<FakeCloudDrive>(cloudRoot, c.provider));
        // Here the drive already has a root, so an outside folder is refused; it does not become a
        // new root as it does without a sync client.
        EXPECT_EQ(failure([&] { s.selectCloud(QUrl::fromLocalFile(tree.path("Outside"))); }), c.notInCloud);
        EXPECT_EQ(failure([&] { s.selectCloud(QUrl::fromLocalFile(tree.path("Cloud/file"))); }),
                  c.unavailable);
        // Cloud storage is chosen but no folder is stored, the state in which the user is asked to
        // choose again.
        setRecord(QVariantMap{{"location", "iCloud"}});
        // The record is read when the storage is made.
        ScreenshotStorage later(std::make_shared<UserDefaults>(settingsFile),
                                QUrl::fromLocalFile(localFolder), {},
                                std::make_shared<FakeCloudDrive>(cloudRoot, c.provider));
        EXPECT_EQ(failure([&] { later.folder(); }), c.chooseAgain);
    }
}

} // namespace
