// The cloud drive found from the sync clients' own configuration files, laid out in a temporary home as the
// clients write them.
#include "platform/cloud_drive.h"
#include "platform/errors.h"
#include "platform/sync_clients.h"
#include "support/temp_tree.h"

#include <QThread>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// A home with the configuration folder ~/.config and helpers that write each client's files.
class SyncHome {
public:
    TempTree tree;
    // Built from tree, so it has to be declared after it. The .config folder comes first, then the
    // home itself, below which Dropbox keeps its file.
    SyncClientLocations locations{tree.path(".config"), tree.path()};

    // Makes the folder before asking for its canonical path, which Qt leaves empty for a folder
    // that doesn't exist. Links in the path are resolved, so the result can be compared directly
    // with the folders a client or a drive reports.
    QString folder(const QString& relative) { return QDir(tree.mkdir(relative)).canonicalPath(); }

    // Nextcloud and ownCloud: QSettings INI, one group per account, one per folder.
    void nextcloud(const QString& app, const QString& file, const QStringList& accountFolders,
                   const QString& group = QStringLiteral("Folders")) {
        // The text ends inside [Accounts] and no other section header follows, so every key added
        // below belongs to that group.
        QString cfg =
            QStringLiteral("[General]\nclientVersion=3.7.3git (build 20230204)\nisVfsEnabled=false\n"
                           "launchOnSystemStartup=true\n\n[Accounts]\n");
        for (int account = 0; account < accountFolders.size(); ++account) {
            // Account 0 in the default group gets the prefix 0\Folders\1\, and so the key
            // 0\Folders\1\localPath. Each account has one folder, numbered 1; a second folder of a
            // test comes from a second account.
            const QString prefix = QStringLiteral("%1\\%2\\1\\").arg(account).arg(group);
            // The path goes in as given, with no quoting or escaping: spaces stay bare and
            // Cyrillic letters become plain UTF-8. A case that needs the escaped form passes it
            // already escaped.
            cfg += prefix + "ignoreHiddenFiles=false\n" + prefix + "journalPath=.sync_2c8f1e7a9b41.db\n" +
                   prefix + "localPath=" + accountFolders[account] + "\n" + prefix + "paused=false\n" +
                   prefix + "targetPath=/\n" + prefix + "version=2\n" + prefix + "virtualFilesMode=off\n";
            cfg += QStringLiteral(
                       "%1\\authType=webflow\n%1\\dav_user=anna\n%1\\url=https://cloud%1.example.org\n"
                       "%1\\version=1\n")
                       .arg(account);
        }
        cfg += "version=2\n";
        tree.write(".config/" + app + "/" + file, cfg.toUtf8());
    }
    // Writes key="value" lines. The excluded folders are one comma-separated string, relative to
    // dir.
    void yandexDisk(const QString& dir, const QString& excluded = {}) {
        QString cfg =
            "proxy=\"auto\"\nauth=\"" + tree.path(".config/yandex-disk/passwd") + "\"\ndir=\"" + dir + "\"\n";
        // Without exclusions the key is left out altogether, not written empty.
        if (!excluded.isEmpty())
            cfg += "exclude-dirs=\"" + excluded + "\"\n";
        tree.write(".config/yandex-disk/config.cfg", cfg.toUtf8());
    }
    // The JSON is joined by hand and its outer brace closed only at the write, which lets the
    // business entry follow the personal one. Paths aren't escaped, so they must hold no quote or
    // backslash.
    void dropbox(const QString& personal, const QString& business = {}) {
        QString json = "{\"personal\": {\"path\": \"" + personal +
                       "\", \"host\": 5270941265, \"is_team\": false, \"subscription_type\": \"Basic\"}";
        if (!business.isEmpty())
            json +=
                ", \"business\": {\"path\": \"" + business + "\", \"host\": 5270941266, \"is_team\": true}";
        tree.write(".dropbox/info.json", (json + "}").toUtf8());
    }
};

TEST(SyncClients, TheFirstClientWithAnExistingFolderIsFound) {
    struct Case {
        const char* name;
        // Takes the home as an argument because the table is built before any home exists; each
        // case gets its own inside the loop.
        std::function<void(SyncHome&)> arrange;
        // With nullopt no client may be found, and the folders are then not looked at.
        std::optional<CloudProvider> provider;
        QStringList folders; // relative to the home
    };
    const Case cases[] = {
        {"nothing configured", [](SyncHome&) {}, std::nullopt, {}},
        {"Nextcloud with two accounts, the first with spaces in its path",
         [](SyncHome& h) {
             // The slash at the end is part of the configured value but not of the expected
             // folder, so the search has to drop it. The accounts' folders are expected in the
             // order of their numbers.
             h.nextcloud("Nextcloud", "nextcloud.cfg",
                         {h.folder("Nextcloud Работа") + "/", h.folder("Nextcloud2") + "/"});
         },
         CloudProvider::nextcloud,
         {"Nextcloud Работа", "Nextcloud2"}},
        {"Nextcloud with virtual files keeps its folders in their own group",
         [](SyncHome& h) {
             // The same keys under another group name: 0\FoldersWithPlaceholders\1\localPath.
             h.nextcloud("Nextcloud", "nextcloud.cfg", {h.folder("NC")}, "FoldersWithPlaceholders");
         },
         CloudProvider::nextcloud,
         {"NC"}},
        {"a client built on Qt 5 escapes letters beyond ASCII",
         [](SyncHome& h) {
             // The folder is made under its real name while the configuration spells it in
             // escapes, from \x41e for О to \x43e for the last о. It is found only if they are
             // decoded.
             h.folder("Облако");
             h.nextcloud("Nextcloud", "nextcloud.cfg",
                         {h.tree.path() + "/\\x41e\\x431\\x43b\\x430\\x43a\\x43e/"});
         },
         CloudProvider::nextcloud,
         {"Облако"}},
        {"a Nextcloud folder that is gone gives way to the next client",
         [](SyncHome& h) {
             // The path is written to the configuration but no folder is made there, so a readable
             // configuration alone doesn't make a client count.
             h.nextcloud("Nextcloud", "nextcloud.cfg", {h.tree.path("Removed")});
             h.dropbox(h.folder("Dropbox"));
         },
         CloudProvider::dropbox,
         {"Dropbox"}},
        {"ownCloud",
         [](SyncHome& h) { h.nextcloud("ownCloud", "owncloud.cfg", {h.folder("ownCloud")}); },
         CloudProvider::owncloud,
         {"ownCloud"}},
        {"Yandex Disk",
         [](SyncHome& h) { h.yandexDisk(h.folder("Yandex.Disk")); },
         CloudProvider::yandexDisk,
         {"Yandex.Disk"}},
        {"Dropbox with a personal and a business folder",
         [](SyncHome& h) { h.dropbox(h.folder("Dropbox"), h.folder("Dropbox (Фирма)")); },
         CloudProvider::dropbox,
         {"Dropbox", "Dropbox (Фирма)"}},
        {"Nextcloud comes before every other client",
         [](SyncHome& h) {
             // Nextcloud is written last and still found first: the order of the search decides,
             // not that of the files.
             h.dropbox(h.folder("Dropbox"));
             h.yandexDisk(h.folder("Yandex.Disk"));
             h.nextcloud("ownCloud", "owncloud.cfg", {h.folder("ownCloud")});
             h.nextcloud("Nextcloud", "nextcloud.cfg", {h.folder("Nextcloud")});
         },
         CloudProvider::nextcloud,
         {"Nextcloud"}},
        {"Yandex Disk before Dropbox",
         [](SyncHome& h) {
             h.dropbox(h.folder("Dropbox"));
             h.yandexDisk(h.folder("Yandex.Disk"));
         },
         CloudProvider::yandexDisk,
         {"Yandex.Disk"}},
        {"malformed files count as none",
         [](SyncHome& h) {
             // All three lie in one home, so finding nothing means that each was refused: JSON
             // that breaks off after its first key, a folder given as a relative path, and an
             // empty localPath.
             h.tree.write(".dropbox/info.json", "{\"personal\": ");
             h.tree.write(".config/yandex-disk/config.cfg", "dir=\"relative/path\"\n");
             h.tree.write(".config/Nextcloud/nextcloud.cfg", "[Accounts]\n0\\Folders\\1\\localPath=\n");
         },
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncHome home;
        c.arrange(home);
        const std::optional<SyncClient> client = findSyncClient(home.locations);
        // Past this check both have a value or neither has, so once the empty case is skipped,
        // both can be dereferenced.
        ASSERT_EQ(client.has_value(), c.provider.has_value());
        if (!client)
            continue;
        EXPECT_EQ(client->provider, *c.provider);
        // Lists compare in order, so Dropbox's personal folder must come before its business one.
        QStringList expected;
        for (const QString& folder : c.folders)
            expected << QDir(home.tree.path(folder)).canonicalPath();
        EXPECT_EQ(client->folders, expected);
    }
}

TEST(SyncClients, ExclusionsAreWhatTheClientSays) {
    SyncHome home;
    const QString nc = home.folder("Nextcloud");
    home.nextcloud("Nextcloud", "nextcloud.cfg", {nc});
    // The list covers each form of pattern: a leading slash ties it to the sync root, a trailing
    // one limits it to folders, and a slash inside makes it a path. The bracket in ]*.~* is a mark
    // and not part of the name: what is left, *.~*, matches a.png.~1.
    home.tree.write(".config/Nextcloud/sync-exclude.lst", "# Ombrix must respect these\n"
                                                          "*~\n"
                                                          "]*.~*\n"
                                                          ".~lock.*\n"
                                                          "*.kra\n"
                                                          "/Приватное/\n"
                                                          "Черновики/\n"
                                                          "Архив/2024\n");
    const QString yandex = home.folder("Yandex.Disk");
    home.yandexDisk(yandex, "Private,Work/Tmp");
    // Yandex Disk needs a home of its own to be checked, since findSyncClient returns Nextcloud
    // where both are set up.
    SyncHome yandexOnly;
    const QString ya = yandexOnly.folder("Yandex.Disk");
    // The blank after the comma must not become part of the name, or Work/Tmp would not match
    // below.
    yandexOnly.yandexDisk(ya, "Private, Work/Tmp");

    const std::optional<SyncClient> ncClient = findSyncClient(home.locations);
    const std::optional<SyncClient> yaClient = findSyncClient(yandexOnly.locations);
    // The table dereferences both clients, so the test has to stop here if either is missing.
    ASSERT_TRUE(ncClient && yaClient);
    struct Case {
        const char* name;
        const SyncClient& client;
        QString folder;
        QString relative;
        bool isDirectory;
        bool excluded;
    };
    // A match on any folder above counts too: Работа/Черновики/Ombrix is excluded through
    // Черновики/, though Ombrix itself matches nothing. Yandex Disk's entries are compared by
    // whole path parts, so Private covers Private/Ombrix but not Private2, and Work/Tmp leaves its
    // parent Work alone.
    const Case cases[] = {
        {"an ordinary folder", *ncClient, nc, "Ombrix", true, false},
        {"a name pattern", *ncClient, nc, "Ombrix/picture.kra", false, true},
        {"a deletable pattern", *ncClient, nc, "Ombrix/a.png.~1", false, true},
        {"a pattern tied to the root", *ncClient, nc, "Приватное", true, true},
        {"below a folder tied to the root", *ncClient, nc, "Приватное/Ombrix/a.png", false, true},
        {"the same name deeper is not tied", *ncClient, nc, "Работа/Приватное", true, false},
        {"a folder pattern anywhere", *ncClient, nc, "Работа/Черновики/Ombrix", true, true},
        {"a folder pattern does not match a file", *ncClient, nc, "Работа/Черновики", false, false},
        {"a path pattern", *ncClient, nc, "Старое/Архив/2024/a.png", false, true},
        {"a path pattern's neighbour", *ncClient, nc, "Архив/2025", true, false},
        {"Yandex Disk's excluded folder", *yaClient, ya, "Private/Ombrix", true, true},
        {"Yandex Disk's nested excluded folder", *yaClient, ya, "Work/Tmp", true, true},
        {"Yandex Disk's parent of an excluded folder", *yaClient, ya, "Work", true, false},
        {"a name that only starts like an excluded folder", *yaClient, ya, "Private2", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The items are never made on disk, so whether one is a folder comes from the case.
        // Работа/Черновики passed as a file therefore escapes the pattern Черновики/.
        EXPECT_EQ(isExcludedBy(c.client, c.folder, c.folder + u'/' + c.relative, c.isDirectory), c.excluded);
    }
}

// One drive serves the whole test while files change beneath it, so each answer has to reflect the
// disk at the time of the call. The steps build on each other and can't be reordered.
TEST(CloudDrive, PlacesFollowTheConfigurationAndTheChosenRoot) {
    SyncHome home;
    DefaultCloudDrive drive(home.locations);
    EXPECT_EQ(drive.place(), std::nullopt);
    const QString mega = home.folder("MEGA");
    drive.setChosenRoot(home.tree.path("MEGA"));
    EXPECT_EQ(drive.place(), (CloudPlace{CloudProvider::chosenFolder, mega}));

    // A client set up while the program runs takes over; the chosen root stays part of the cloud.
    const QString nc = home.folder("Nextcloud Работа");
    home.nextcloud("Nextcloud", "nextcloud.cfg", {nc + "/"});
    EXPECT_EQ(drive.place(), (CloudPlace{CloudProvider::nextcloud, nc}));
    EXPECT_TRUE(drive.isCloudItem(QUrl::fromLocalFile(mega)));

    // Its exclusion list is read again when it changes.
    const QString shots = home.folder("Nextcloud Работа/Ombrix");
    EXPECT_EQ(drive.isExcludedFromSync(QUrl::fromLocalFile(shots)), false);
    // The drive has already answered once without this file, so an answer kept from then would
    // show here. Ombrix/ matches the folder shots itself, not only what lies in it.
    home.tree.write(".config/Nextcloud/sync-exclude.lst", "Ombrix/\n");
    EXPECT_EQ(drive.isExcludedFromSync(QUrl::fromLocalFile(shots)), true);
    EXPECT_EQ(drive.isShared(QUrl::fromLocalFile(shots)), false);
    EXPECT_EQ(drive.uploadingError(QUrl::fromLocalFile(shots)), std::nullopt);

    // The configuration goes but sync-exclude.lst stays. The place falls back to the chosen root,
    // and the list no longer applies without its client.
    QFile::remove(home.tree.path(".config/Nextcloud/nextcloud.cfg"));
    EXPECT_EQ(drive.place(), (CloudPlace{CloudProvider::chosenFolder, mega}));
    EXPECT_EQ(drive.isExcludedFromSync(QUrl::fromLocalFile(shots)), false);
    // A chosen root counts only while its folder exists.
    QDir(mega).removeRecursively();
    EXPECT_EQ(drive.place(), std::nullopt);
}

TEST(CloudDrive, ItemsLieBelowTheRootsAndPlaceholdersStandForTheirFiles) {
    TempTree tree;
    // Provider and root are given directly here, with no configuration to read. The root doesn't
    // exist yet; the first write below makes it, so the drive can't settle at construction whether
    // it is there.
    DefaultCloudDrive drive(CloudProvider::nextcloud, tree.path("Cloud"));
    const QString file = tree.write("Cloud/Ombrix/a.png");
    // Only the placeholder is written for b.png, c.png and d.png. The cases ask for the real
    // names, which aren't on disk.
    tree.write("Cloud/Ombrix/.b.png.icloud");
    tree.write("Cloud/Ombrix/c.png.nextcloud");
    tree.write("Cloud/Ombrix/d.png.owncloud");
    tree.write("Outside/e.png");
    // The first path is the target, the second the link. Outside/link/a.png lies outside by its
    // spelling and inside the root once the link is resolved.
    ASSERT_TRUE(QFile::link(tree.path("Cloud/Ombrix"), tree.path("Outside/link")));
    const auto url = [&](const QString& relative) { return QUrl::fromLocalFile(tree.path(relative)); };
    struct Case {
        const char* name;
        QString path;
        bool cloudItem;
        // Empty for whatever is not a cloud item, which sets it apart from an item that is merely
        // not downloaded.
        std::optional<DownloadingStatus> status;
    };
    const Case cases[] = {
        {"the root", "Cloud", true, DownloadingStatus::current},
        {"a downloaded file", "Cloud/Ombrix/a.png", true, DownloadingStatus::current},
        {"iCloud's hidden placeholder", "Cloud/Ombrix/b.png", true, DownloadingStatus::notDownloaded},
        {"a Nextcloud virtual file", "Cloud/Ombrix/c.png", true, DownloadingStatus::notDownloaded},
        {"an ownCloud virtual file", "Cloud/Ombrix/d.png", true, DownloadingStatus::notDownloaded},
        {"nothing there", "Cloud/Ombrix/none.png", false, std::nullopt},
        {"outside", "Outside/e.png", false, std::nullopt},
        {"a link into the cloud", "Outside/link/a.png", true, DownloadingStatus::current},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drive.isCloudItem(url(c.path)), c.cloudItem);
        EXPECT_EQ(drive.downloadingStatus(url(c.path)), c.status);
    }
    EXPECT_EQ(drive.place(),
              (CloudPlace{CloudProvider::nextcloud, QDir(tree.path("Cloud")).canonicalPath()}));
    // A named provider is not enough: without the folder there is no place.
    EXPECT_EQ(DefaultCloudDrive(CloudProvider::dropbox, tree.path("Nowhere")).place(), std::nullopt);

    // A download asked for stays pending until the client has put the real file in the placeholder's stead.
    drive.startDownloading(url("Cloud/Ombrix/c.png"));
    EXPECT_TRUE(drive.isDownloadPending(url("Cloud/Ombrix/c.png")));
    // Plays the client's part: one rename removes the placeholder and puts the real file in its
    // stead, which ends the wait.
    ASSERT_TRUE(QFile::rename(tree.path("Cloud/Ombrix/c.png.nextcloud"), tree.path("Cloud/Ombrix/c.png")));
    EXPECT_FALSE(drive.isDownloadPending(url("Cloud/Ombrix/c.png")));
    // The file exists, so it is refused for lying outside the root, and with an exception rather
    // than silently.
    EXPECT_THROW(drive.startDownloading(url("Outside/e.png")), PlatformError);
}

TEST(CloudDrive, PlaceholderNamesMapToTheirFiles) {
    // The suffix matches in either case, while the file's own spelling is kept: .Shot.PNG.iCloud
    // loses its leading dot and .iCloud and gives Shot.PNG. The leading dot is required for
    // iCloud's form and ruled out for the other two.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {".Shot.png.icloud", "Shot.png"},
        {".Shot.PNG.iCloud", "Shot.PNG"},
        {"Ombrix 2026-01-02 09.00.00-22222222.png.nextcloud", "Ombrix 2026-01-02 09.00.00-22222222.png"},
        {"Shot.PNG.NEXTCLOUD", "Shot.PNG"},
        {"Shot.png.owncloud", "Shot.png"},
        {"Shot.png.icloud", std::nullopt},     // iCloud's form is hidden
        {".Shot.png.nextcloud", std::nullopt}, // a hidden file's virtual file
        {"notes.txt.nextcloud", std::nullopt}, // not a screenshot
        {"Shot.png", std::nullopt},
    };
    for (const auto& [entry, file] : cases)
        EXPECT_EQ(CloudDrive::placeholderFileName(entry), file) << entry.toStdString();
}

TEST(CloudDrive, NamesReadInEverySentence) {
    struct Case {
        std::optional<CloudPlace> place;
        CloudNames names;
    };
    // The names come from the place's value alone; the test makes none of these folders. Yandex
    // Disk needs its own forms because it takes на and с and is declined, Диске after one and
    // Диска after the other, where Dropbox takes в and из and stays unchanged.
    const Case cases[] = {
        {CloudPlace{CloudProvider::nextcloud, "/h/Nextcloud"},
         {"Nextcloud", "в Nextcloud", "из Nextcloud", "Nextcloud", "Nextcloud"}},
        {CloudPlace{CloudProvider::owncloud, "/h/ownCloud"},
         {"ownCloud", "в ownCloud", "из ownCloud", "ownCloud", "ownCloud"}},
        {CloudPlace{CloudProvider::yandexDisk, "/h/Yandex.Disk"},
         {"Яндекс Диск", "на Яндекс Диске", "с Яндекс Диска", "Яндекс Диска", "Яндекс Диска"}},
        {CloudPlace{CloudProvider::dropbox, "/h/Dropbox"},
         {"Dropbox", "в Dropbox", "из Dropbox", "Dropbox", "Dropbox"}},
        {CloudPlace{CloudProvider::chosenFolder, "/h/Облако"},
         {"Облако", "в «Облако»", "из «Облако»", "в «Облако»", "синхронизации"}},
        {std::nullopt, {"Облако", "в облаке", "из облака", "в облаке", "синхронизации"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cloudNames(c.place), c.names) << c.names.name.toStdString();
}

} // namespace
