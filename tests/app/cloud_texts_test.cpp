// Every text that names the cloud, exactly, for each sync client and for a root the user chose: from the
// storage choice through a capture to the sharing command.
#include "annotation/canvas.h"
#include "app/editor_window.h"
#include "controller_fixture.h"

#include <QLabel>
#include <QPushButton>

namespace {

struct Texts {
    const char* name;
    std::optional<platform::CloudProvider> provider; // none: no client, the user picks "MEGA" as the root
    // In the row without a client two texts are empty. An empty button makes the test expect the
    // general word "Облако", and an empty excluded text skips the exclusion step.
    QString button, chosen, recent, saved, opening, sharing, outside, excluded;
};

// The folder named here is the end of the fixture's local path, Pictures/Скриншоты, so the two
// have to change together.
const QString informativeStart =
    QStringLiteral("На этом компьютере снимки сохраняются в «Pictures → Скриншоты». ");

class CloudTextsTest : public ControllerTest, public ::testing::WithParamInterface<Texts> {
protected:
    // What the folder panel answers. It stays empty for a known client, where the panel must not
    // be shown at all.
    std::optional<QUrl> panelPick;

    void SetUp() override {
        const Texts& t = GetParam();
        if (t.provider) {
            tree.mkdir("Cloud");
            cloud = std::make_shared<FakeCloudDrive>(tree.path("Cloud"), *t.provider);
        } else {
            // The places to look for sync clients lie inside the temporary tree, so a client
            // installed on the machine that runs the test does not change the result.
            cloud = std::make_shared<FakeCloudDrive>(
                platform::SyncClientLocations{tree.path("home/.config"), tree.path("home")});
            panelPick = QUrl::fromLocalFile(tree.mkdir("MEGA"));
        }
        // Built again because the fixture's storage already holds the first drive. This has to
        // come before the base SetUp(), which passes the storage to the controller.
        storage = std::make_shared<ScreenshotStorage>(defaults, QUrl::fromLocalFile(folder),
                                                      ScreenshotStorage::CloudItemTest(), cloud);
        ControllerTest::SetUp();
        // The sheets are set after the base SetUp(), since the controller does not exist earlier.
        // Both answer at once, inside the call, so no window waits for a user.
        controller->alertSheet = [this](QWidget*, const QString&, const QString& informative,
                                        const QStringList& buttons, std::function<void(int)> completion) {
            alertInformative = informative;
            alertButtons = buttons;
            completion(1001);
        };
        controller->folderSheet = [this](QWidget*, const QString&, const QString&,
                                         std::function<void(std::optional<QUrl>)> completion) {
            ++panelsShown;
            completion(panelPick);
        };
    }

    QString alertInformative;
    QStringList alertButtons;
    int panelsShown = 0;
};

// One walk through the program in which each step needs the state left by the one before: the
// chosen cloud, then a shot saved in it, then that shot being shared, excluded and finally left
// outside the current folder.
TEST_P(CloudTextsTest, EveryTextNamesTheCloudAsItsUserKnowsIt) {
    const Texts& t = GetParam();
    launch();
    controller->chooseStorage();
    QCoreApplication::processEvents(); // the cloud branch runs after the alert has closed
    EXPECT_EQ(alertButtons,
              QStringList({"На этом компьютере", t.button.isEmpty() ? "Облако" : t.button, "Отмена"}));
    EXPECT_EQ(
        alertInformative,
        informativeStart + "Если выбрать " + (t.provider ? t.button : "Облако") +
            ", новые PNG появятся в папке Ombrix на ваших устройствах. Выбор можно изменить в меню Ombrix → "
            "Хранилище снимков.");
    // The panel is needed just where no client gives a root, so it is counted to show that a known
    // client is used without asking.
    EXPECT_EQ(panelsShown, t.provider ? 0 : 1);
    // The same value stands for every provider and for the chosen root. The steps below make no
    // sense in local mode, so the test stops here if it is not set.
    ASSERT_EQ(storage->location(), StorageLocation::iCloud);
    EXPECT_EQ(status(), t.chosen);
    EXPECT_EQ(controller->recent->text(), t.recent);
    EXPECT_EQ(controller->cloudButton->text(), "Ссылка в облаке…");

    controller->capture();
    // An ASSERT inside finishCapture() leaves only that helper; this wrapper stops the test as
    // well, before it uses a document that may be missing.
    ASSERT_NO_FATAL_FAILURE(finishCapture(CaptureAction::save));
    EXPECT_EQ(status(), t.saved);
    ASSERT_TRUE(controller->canvas->document());
    const QString shot = controller->canvas->document()->file().toLocalFile();

    // The opening text is shown while the file is being read, so it is checked before the wait
    // below lets the event loop finish the read.
    controller->loadSelection();
    EXPECT_EQ(status(), t.opening);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->reading; }, 5000));

    controller->shareCloudFile();
    EXPECT_EQ(status(), t.sharing);
    controller->cloudPicker.reset();

    if (!t.excluded.isEmpty()) {
        cloud->setExcluded(shot);
        controller->shareCloudFile();
        EXPECT_EQ(status(), t.excluded);
    }

    // The parent of the current folder, so for MEGA/Ombrix it is MEGA. The new folder beside
    // Ombrix keeps the same cloud name in the text but leaves the open shot outside the current
    // folder. For the known clients the shot is still excluded here, so the text about the folder
    // has to win over the one about the exclusion.
    const QString root = QFileInfo(storage->folder().toLocalFile()).path();
    QDir().mkpath(root + "/Elsewhere");
    storage->selectCloud(QUrl::fromLocalFile(root + "/Elsewhere"));
    controller->shareCloudFile();
    EXPECT_EQ(status(), t.outside);
}

// The sentences are written out in full because the name changes with Russian grammar: "Яндекс
// Диск" becomes "на Яндекс Диске" and "с Яндекс Диска". The first field ends up in the test's
// name, where GoogleTest wants letters and digits without spaces and no name twice.
INSTANTIATE_TEST_SUITE_P(
    Providers, CloudTextsTest,
    ::testing::Values(Texts{"Nextcloud", platform::CloudProvider::nextcloud, "Nextcloud",
                            "Новые снимки сохраняются в Nextcloud → Ombrix", "В Nextcloud",
                            "Сохранено в Nextcloud → Ombrix", "Открываем снимок из Nextcloud…",
                            "Откройте общий доступ к файлу в клиенте Nextcloud и скопируйте ссылку.",
                            "Выберите снимок из текущей папки Nextcloud.",
                            "В настройках клиента Nextcloud включите синхронизацию этого файла."},
                      Texts{"ownCloud", platform::CloudProvider::owncloud, "ownCloud",
                            "Новые снимки сохраняются в ownCloud → Ombrix", "В ownCloud",
                            "Сохранено в ownCloud → Ombrix", "Открываем снимок из ownCloud…",
                            "Откройте общий доступ к файлу в клиенте ownCloud и скопируйте ссылку.",
                            "Выберите снимок из текущей папки ownCloud.",
                            "В настройках клиента ownCloud включите синхронизацию этого файла."},
                      Texts{"YandexDisk", platform::CloudProvider::yandexDisk, "Яндекс Диск",
                            "Новые снимки сохраняются на Яндекс Диске → Ombrix", "На Яндекс Диске",
                            "Сохранено на Яндекс Диске → Ombrix", "Открываем снимок с Яндекс Диска…",
                            "Откройте общий доступ к файлу в клиенте Яндекс Диска и скопируйте ссылку.",
                            "Выберите снимок из текущей папки Яндекс Диска.",
                            "В настройках клиента Яндекс Диска включите синхронизацию этого файла."},
                      Texts{"Dropbox", platform::CloudProvider::dropbox, "Dropbox",
                            "Новые снимки сохраняются в Dropbox → Ombrix", "В Dropbox",
                            "Сохранено в Dropbox → Ombrix", "Открываем снимок из Dropbox…",
                            "Откройте общий доступ к файлу в клиенте Dropbox и скопируйте ссылку.",
                            "Выберите снимок из текущей папки Dropbox.",
                            "В настройках клиента Dropbox включите синхронизацию этого файла."},
                      Texts{"ChosenRoot", std::nullopt, "", "Новые снимки сохраняются в «MEGA» → Ombrix",
                            "В «MEGA»", "Сохранено в «MEGA» → Ombrix", "Открываем снимок из «MEGA»…",
                            "Откройте общий доступ к файлу в клиенте синхронизации и скопируйте ссылку.",
                            "Выберите снимок из текущей папки в «MEGA».", ""}),
    [](const ::testing::TestParamInfo<Texts>& info) { return std::string(info.param.name); });

} // namespace
