#include "annotation/canvas.h"
#include "app/editor_window.h"
#include "controller_fixture.h"

#include <QLabel>

namespace {

const QString local = QStringLiteral("На этом компьютере");
const QString cloudDrive = QStringLiteral("Nextcloud");
const QString chooseRoot = QStringLiteral("Выберите папку, которую клиент синхронизации хранит в облаке. "
                                          "Ombrix сохранит снимки в подпапку Ombrix.");
const QString cancel = QStringLiteral("Отмена");
const QString noClient = QStringLiteral("Облако"); // the cloud's name while no sync client is found

// The alert and the folder panel answered by the test: each is recorded and left open until the test
// gives the response.
class StorageChoiceTest : public ControllerTest {
protected:
    struct Alert {
        QString message, informative;
        QStringList buttons;
        std::function<void(int)> completion;
    };
    struct Panel {
        QString message, prompt;
        std::function<void(std::optional<QUrl>)> completion;
    };
    QList<Alert> alerts;
    QList<Panel> panels;

    void SetUp() override {
        ControllerTest::SetUp();
        controller->alertSheet = [this](QWidget* window, const QString& message, const QString& informative,
                                        const QStringList& buttons, std::function<void(int)> completion) {
            EXPECT_EQ(window, controller->window.get());
            alerts << Alert{message, informative, buttons, std::move(completion)};
        };
        controller->folderSheet = [this](QWidget* window, const QString& message, const QString& prompt,
                                         std::function<void(std::optional<QUrl>)> completion) {
            EXPECT_EQ(window, controller->window.get());
            panels << Panel{message, prompt, std::move(completion)};
        };
    }

    void firstStart() { defaults->removeObject(ScreenshotStorage::key); }

    // Answers the open alert with the button of that title, then lets a deferred step run.
    void answer(const QString& button) {
        ASSERT_FALSE(alerts.isEmpty());
        const qsizetype index = alerts.last().buttons.indexOf(button);
        ASSERT_GE(index, 0) << button.toStdString();
        alerts.last().completion(1000 + int(index));
        QCoreApplication::processEvents();
    }
    void answerPanel(std::optional<QUrl> folder) {
        ASSERT_EQ(panels.size(), 1);
        panels.last().completion(std::move(folder));
    }

    QString cloudFolder(const QString& name) { return tree.mkdir(QStringLiteral("Cloud/") + name); }
};

TEST_F(StorageChoiceTest, TheAlertAsksWhereToSaveAndOffersCancelOnlyAfterTheFirstStart) {
    launch();
    EXPECT_TRUE(alerts.isEmpty());
    controller->chooseStorage();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, "Где сохранять новые снимки?");
    EXPECT_EQ(alerts[0].informative,
              "На этом компьютере снимки сохраняются в «Pictures → Скриншоты». Если выбрать Nextcloud, новые PNG "
              "появятся в папке Ombrix на ваших устройствах. Выбор можно изменить в меню Ombrix → Хранилище "
              "снимков.");
    EXPECT_EQ(alerts[0].buttons, QStringList({local, cloudDrive, cancel}));
    EXPECT_TRUE(controller->window->isVisible());
    // A second choice and a capture wait while the alert is open.
    controller->chooseStorage();
    controller->capture();
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_FALSE(controller->captureSession);
    answer(cancel);
    EXPECT_FALSE(controller->choosingStorage);
    EXPECT_EQ(storage->location(), StorageLocation::local);
}

TEST_F(StorageChoiceTest, NoChoiceDuringACapture) {
    launch();
    controller->capture();
    ASSERT_TRUE(controller->captureSession);
    controller->chooseStorage();
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_FALSE(controller->choosingStorage);
}

// Opened from the status-bar menu while the window is hidden: the window shows for the alert and goes
// back unless the user has to see why the folder was refused.
TEST_F(StorageChoiceTest, AWindowOpenedForTheChoiceHidesAgainUnlessTheFolderWasRefused) {
    // Already shared, so refused even as the root of a sync client.
    const QString refused = tree.mkdir("Elsewhere");
    cloud->setShared(refused);
    struct Case {
        const char* name;
        QString button;
        std::optional<std::optional<QUrl>> panelAnswer; // no panel expected when empty
        bool windowVisibleAfter;
        StorageLocation location;
    };
    const QList<Case> cases{
        {"this computer", local, std::nullopt, false, StorageLocation::local},
        {"cancel", cancel, std::nullopt, false, StorageLocation::local},
        {"cancelled panel", noClient, std::optional<QUrl>(), false, StorageLocation::local},
        {"refused folder", noClient, url(refused), true, StorageLocation::local},
    };
    launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        panels.clear();
        // Without a sync client the cloud branch has to ask for a folder.
        QDir(cloudRoot).removeRecursively();
        controller->window->hide();
        controller->setStatus(QString());
        controller->chooseStorage();
        ASSERT_TRUE(controller->window->isVisible());
        answer(c.button);
        if (c.panelAnswer) {
            ASSERT_EQ(panels.size(), 1);
            EXPECT_EQ(panels[0].message, chooseRoot);
            EXPECT_EQ(panels[0].prompt, "Выбрать");
            EXPECT_TRUE(controller->choosingStorage);
            answerPanel(*c.panelAnswer);
        } else {
            EXPECT_TRUE(panels.isEmpty());
        }
        EXPECT_FALSE(controller->choosingStorage);
        EXPECT_EQ(controller->window->isVisible(), c.windowVisibleAfter);
        EXPECT_EQ(storage->location(), c.location);
        if (c.windowVisibleAfter) {
            EXPECT_EQ(status(), "Облако · К этой папке уже открыт общий доступ. Выберите личную папку, чтобы "
                                "делиться каждым снимком отдельно. Повторите выбор в меню Ombrix.");
        }
    }
}

// A choice that cannot be kept is not announced as made: the status gives the system's reason, the window
// stays for it to be read, and the next start asks again.
TEST_F(StorageChoiceTest, AChoiceThatCannotBeWrittenSaysWhy) {
    firstStart();
    const QString settings = tree.path("settings.ini");
    QFile::remove(settings);
    QDir().mkpath(settings);
    launch(); // the first start asks at once
    answer(local);
    EXPECT_EQ(status(), QStringLiteral("Не удалось сохранить настройки в «") + settings +
                            QStringLiteral("»: это папка. Повторите выбор в меню Ombrix."));
    EXPECT_FALSE(controller->choosingStorage);
    EXPECT_TRUE(controller->window->isVisible());
    EXPECT_TRUE(storage->needsSetup());
}

TEST_F(StorageChoiceTest, ICloudDriveAtHandIsTakenWithoutAPanel) {
    shot("Ombrix 2026-01-01 в 10.00.00-AAAAAAAA.png");
    launch();
    controller->showWindow();
    open(0);
    ASSERT_TRUE(controller->canvas->document());

    controller->chooseStorage();
    answer(cloudDrive);
    EXPECT_TRUE(panels.isEmpty());
    EXPECT_FALSE(controller->choosingStorage);
    EXPECT_EQ(storage->location(), StorageLocation::iCloud);
    EXPECT_EQ(status(), "Новые снимки сохраняются в Nextcloud → Ombrix");
    // The list now shows the new, empty folder and nothing stays open from the old one.
    EXPECT_EQ(controller->table->count(), 0);
    EXPECT_FALSE(controller->canvas->document());
    EXPECT_TRUE(controller->window->isVisible());

    // Back on this computer: the local list again.
    controller->chooseStorage();
    answer(local);
    EXPECT_EQ(status(), "Новые снимки сохраняются на этом компьютере");
    EXPECT_EQ(controller->table->count(), 1);
}

TEST_F(StorageChoiceTest, AStoredFolderIsResumedWithoutAPanel) {
    storage->selectCloud(url(cloudFolder("Личное")));
    const QUrl chosen = storage->folder();
    storage->selectLocal();
    launch();
    controller->chooseStorage();
    answer(cloudDrive);
    EXPECT_TRUE(panels.isEmpty());
    EXPECT_EQ(storage->location(), StorageLocation::iCloud);
    EXPECT_EQ(storage->folder(), chosen);
}

TEST_F(StorageChoiceTest, AFailedResumeAsksForAFolderWithTheReason) {
    storage->selectCloud(url(cloudFolder("Личное")));
    storage->selectLocal();
    QDir(tree.path("Cloud/Личное")).removeRecursively();
    launch();
    controller->chooseStorage();
    answer(cloudDrive);
    ASSERT_EQ(panels.size(), 1);
    EXPECT_EQ(
        panels[0].message,
        "Не удалось найти папку «Ombrix»: нет такого файла или папки. Выберите личную папку в Nextcloud.");
    answerPanel(std::nullopt);
    EXPECT_EQ(storage->location(), StorageLocation::local);
}

// Without a sync client the user shows the folder theirs keeps in the cloud; the program names it from then
// on.
TEST_F(StorageChoiceTest, WithoutASyncClientThePanelAsksForTheCloudRoot) {
    QDir(cloudRoot).removeRecursively();
    launch();
    controller->chooseStorage();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].buttons, QStringList({local, noClient, cancel}));
    answer(noClient);
    ASSERT_EQ(panels.size(), 1);
    EXPECT_EQ(panels[0].message, chooseRoot);
    const QString mega = QDir(tree.mkdir("MEGA")).canonicalPath();
    answerPanel(url(mega));
    EXPECT_EQ(status(), "Новые снимки сохраняются в «MEGA» → Ombrix");
    EXPECT_EQ(storage->folder().toLocalFile(), mega + "/Ombrix");
    EXPECT_EQ(controller->recent->text(), "В «MEGA»");
    EXPECT_EQ(defaults->object(ScreenshotStorage::cloudRootKey).toString(), mega);

    // Next time the root is at hand: no panel.
    controller->chooseStorage();
    answer(local);
    alerts.clear();
    panels.clear();
    controller->chooseStorage();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].buttons, QStringList({local, "MEGA", cancel}));
    answer("MEGA");
    EXPECT_TRUE(panels.isEmpty());
    EXPECT_EQ(storage->location(), StorageLocation::iCloud);
}

TEST_F(StorageChoiceTest, ACaptureUrlOnFirstStartWaitsForTheChoice) {
    struct Case {
        const char* name;
        QString button;
        bool cancelPanel;
        bool captured;
    };
    for (const Case& c :
         {Case{"this computer", local, false, true}, Case{"cloud drive at hand", cloudDrive, false, true},
          Case{"cancelled panel", noClient, true, false}}) {
        SCOPED_TRACE(c.name);
        controller->applicationWillTerminate();
        SetUp();
        alerts.clear();
        panels.clear();
        firstStart();
        if (c.cancelPanel)
            QDir(cloudRoot).removeRecursively();
        else
            tree.mkdir("Cloud");

        controller->application({QStringLiteral("ombrix://capture")});
        EXPECT_FALSE(controller->captureSession);
        launch();
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].buttons, QStringList({local, c.button == local ? cloudDrive : c.button}));
        EXPECT_FALSE(controller->captureSession);
        answer(c.button);
        if (c.cancelPanel)
            answerPanel(std::nullopt);
        EXPECT_EQ(bool(controller->captureSession), c.captured);
        EXPECT_EQ(storage->needsSetup(), c.cancelPanel);
        if (controller->captureSession)
            controller->captureSession->end(CaptureResult::cancelled());
    }
}

} // namespace
