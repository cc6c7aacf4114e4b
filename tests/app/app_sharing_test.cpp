// Copying, publishing with the link guard, cancelling, iCloud sharing and revealing, through the controller
// with an injected publish function and the offscreen clipboard.
#include "annotation/canvas.h"
#include "annotation/shot_document.h"
#include "app/app_controller.h"
#include "app/editor_window.h"
#include "controller_fixture.h"
#include "preview/quick_preview.h"
#include "preview/thumbnail_button.h"
#include "publication/alarm.h"

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>

namespace {

// A publication that the test ends, as the service would: it reports its progress, then waits until the
// test settles it or it is cancelled.
class HeldPublication {
public:
    // Single shot, because start(0) on a repeating timer would fire again on each pass of the
    // event loop after the answer has been given.
    HeldPublication() { gate.setSingleShot(true); }

    // The coroutine runs inside the call up to co_await, so the upload and the progress text are
    // already there when the call returns and a test can check them without running the event
    // loop. The arguments are taken by value because they must outlive the caller while the run is
    // suspended.
    QCoro::Task<QString> run(QByteArray png, std::function<void(const QString&)> status,
                             platform::CancellationToken cancel) {
        uploaded << png;
        status(QStringLiteral("Публикуем выбранный снимок…"));
        // One alarm listens to two sources, the timer that the test starts and the cancellation
        // token. Whichever comes first resumes the coroutine, and the lines below find out which
        // it was.
        Alarm alarm;
        alarm.ringOn(&gate, &QTimer::timeout);
        alarm.ringOn(cancel);
        co_await alarm.rung();
        // The cancellation is checked before the answer, so a run that is cancelled after
        // succeed() or fail() but before it resumes still ends as cancelled.
        cancel.throwIfCancelled();
        // The failure stays set once given, so any later run on the same object that is not
        // cancelled would throw it again, even after succeed().
        if (failure)
            throw OmbrixError(*failure);
        co_return link;
    }

    // Stores the answer and lets the timer fire on a later pass of the event loop. Nothing has
    // ended when this returns, so the test must follow it with waitForTheEnd() before it checks
    // the result.
    void succeed(const QString& answer) {
        link = answer;
        gate.start(0);
    }
    void fail(const QString& message) {
        failure = message;
        gate.start(0);
    }

    // One entry for each run, in order, holding the exact bytes the controller handed over.
    QList<QByteArray> uploaded;

private:
    QTimer gate;
    QString link;
    std::optional<QString> failure;
};

// The address the tests give as the answer. Inside HeldPublication the same name means its private
// member, which stays empty until succeed() fills it.
const QString link = QStringLiteral("https://ombrix.test/_AbCdEfGh01234567");

class SharingTest : public ControllerTest {
protected:
    // Destroyed before the controller, which belongs to the base class. A suspended run still uses
    // the timer in here, which is why TearDown() has to see the publication end first.
    HeldPublication held;

    // The controller is built in the base SetUp() with a function that looks up publishBody at
    // each call. Replacing publishBody afterwards therefore takes effect, and a test may replace
    // it once more halfway through.
    void SetUp() override {
        ControllerTest::SetUp();
        publishBody = [this](QByteArray png, std::function<void(const QString&)> status,
                             platform::CancellationToken cancel) {
            return held.run(std::move(png), std::move(status), std::move(cancel));
        };
    }

    // A publication still running is cancelled at termination; it ends here, not in the next test.
    void TearDown() override {
        // The base goes first because it ends an open capture and terminates the controller, which
        // cancels the run. The wait then gives the event loop time to carry the cancellation
        // through.
        ControllerTest::TearDown();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->publishing; }, 5000));
    }

    // Waits until the running publication has ended through the event loop.
    void waitForTheEnd() {
        // A failed ASSERT returns from this helper but not from the test that called it, so after
        // a timeout of five seconds the test goes on and its own checks may fail too.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->publishing; }, 5000));
    }

    static QClipboard* clipboard() { return QGuiApplication::clipboard(); }

    // The state that success, failure and cancelling must all leave behind: no run, no progress
    // text, share enabled and cancel hidden. The name tells in the failure message which ending or
    // case broke it.
    void expectIdle(const char* name) {
        EXPECT_FALSE(controller->publishing) << name;
        EXPECT_FALSE(controller->publicationStatus) << name;
        EXPECT_TRUE(controller->shareButton->isEnabled()) << name;
        EXPECT_TRUE(controller->cancelButton->isHidden()) << name;
    }
};

TEST_F(SharingTest, PublishingShowsItsProgressAndCopiesTheLink) {
    shot("a.png");
    launch();
    open(0);
    clipboard()->setText("before");

    QTest::mouseClick(controller->shareButton, Qt::LeftButton);
    // An ASSERT, since the next line reads the first element and an empty list would crash the
    // test instead of failing it.
    ASSERT_EQ(held.uploaded.size(), 1);
    EXPECT_EQ(held.uploaded[0], controller->canvas->document()->png());
    EXPECT_EQ(status(), "Публикуем выбранный снимок…");
    EXPECT_FALSE(controller->shareButton->isEnabled());
    EXPECT_FALSE(controller->cancelButton->isHidden());
    EXPECT_EQ(controller->cancelButton->text(), "Прервать подключение");

    controller->setStatus("a.png");
    EXPECT_EQ(status(), "Публикуем выбранный снимок…") << "the progress text wins while it runs";
    controller->share();
    EXPECT_EQ(publishCalls, 1) << "a second share while one runs does nothing";
    EXPECT_EQ(status(), "Публикуем выбранный снимок…");

    held.succeed(link);
    waitForTheEnd();
    EXPECT_EQ(status(), "Ссылка скопирована · " + link);
    EXPECT_EQ(clipboard()->text(), link);
    expectIdle("done");
}

// In each case the publication itself succeeds, but something changes between the start and the
// answer. The link must then leave the clipboard alone, and the status tells the user where to
// find it instead.
TEST_F(SharingTest, TheLinkIsNotCopiedOnceTheUserHasMovedOn) {
    shot("a.png");
    shot("b.png");
    launch();
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        // For "text/plain" this is the word "before", set at the start of the case. For
        // "image/png" it is the image that the user copied while the publication ran.
        const char* clipboardFormat; // what the clipboard holds at the end
    };
    const Case cases[] = {
        {"an image was copied", [&] { controller->copyImage(); }, "image/png"},
        {"a mark was drawn on the published shot",
         [&] {
             // The upload was taken before this mark, so the published picture and the open
             // document now differ although the same row is still selected.
             controller->canvas->commit(Mark(Tool::box, {2, 2}, {20, 20}, {}, Ink::red));
         },
         "text/plain"},
        {"another shot was selected", [&] { open(1); }, "text/plain"},
    };
    for (const Case& c : cases) {
        open(0);
        // Puts plain text back for every case. Without it the second case would start with the
        // image that the first one copied.
        clipboard()->setText("before");
        controller->share();
        c.meanwhile();
        EXPECT_EQ(status(), "Публикуем выбранный снимок…") << c.name << ": the progress text stays";
        held.succeed(link);
        waitForTheEnd();
        EXPECT_EQ(status(), "Снимок опубликован. Ссылка доступна в личном кабинете.") << c.name;
        ASSERT_TRUE(clipboard()->mimeData()) << c.name;
        EXPECT_TRUE(clipboard()->mimeData()->hasFormat(c.clipboardFormat)) << c.name;
        EXPECT_NE(clipboard()->text(), link) << c.name;
        expectIdle(c.name);
    }
    // The one counted copy is copyImage() in the first case. Text that the test puts on the
    // clipboard directly does not raise the number.
    EXPECT_EQ(controller->copySequence, 1);
}

TEST_F(SharingTest, CancellingEndsThePublicationAndOffersShareAgain) {
    shot("a.png");
    launch();
    open(0);
    clipboard()->setText("before");
    // Neither run in this test gets an answer, so the timer never fires and the cancellation token
    // alone can end them: first through the button, then through termination.
    controller->share();
    QTest::mouseClick(controller->cancelButton, Qt::LeftButton);
    waitForTheEnd();
    EXPECT_EQ(status(), "Публикация прервана");
    EXPECT_EQ(clipboard()->text(), "before");
    expectIdle("cancelled");

    controller->share();
    EXPECT_EQ(publishCalls, 2) << "share works again";
    controller->applicationWillTerminate();
    waitForTheEnd();
    EXPECT_EQ(status(), "Публикация прервана") << "quitting cancels a running publication";
}

TEST_F(SharingTest, AFailedPublicationShowsTheReason) {
    shot("a.png");
    launch();
    open(0);
    controller->share();
    held.fail("Сервер вернул код 500. Попробуйте ещё раз.");
    waitForTheEnd();
    EXPECT_EQ(status(), "Сервер вернул код 500. Попробуйте ещё раз.");
    expectIdle("failed later");

    // A refusal before anything is sent ends the publication inside the command itself.
    publishBody = [](QByteArray, std::function<void(const QString&)>,
                     platform::CancellationToken) -> QCoro::Task<QString> {
        // The co_return below is never reached, but it makes the lambda a coroutine. The exception
        // is thus kept in the task and comes out where the task is awaited, instead of leaving the
        // call to publishBody directly. As nothing suspends, share() has finished with the refusal
        // when it returns, and no wait is needed.
        throw OmbrixError("Для публикации нужен PNG размером до 12 МиБ.");
        co_return QString();
    };
    controller->share();
    EXPECT_EQ(status(), "Для публикации нужен PNG размером до 12 МиБ.");
    expectIdle("refused at once");
}

TEST_F(SharingTest, ShareAtTheEndOfACapturePublishesTheNewShot) {
    launch();
    controller->capture();
    finishCapture(CaptureAction::share);
    // The publication starts while the capture session is being ended, so the upload is recorded
    // before any event is processed.
    ASSERT_EQ(held.uploaded.size(), 1);
    ASSERT_TRUE(controller->canvas->document());
    EXPECT_EQ(held.uploaded[0], controller->canvas->document()->png());
    EXPECT_TRUE(controller->previewVisible());
    held.succeed(link);
    waitForTheEnd();
    EXPECT_EQ(clipboard()->text(), link);

    // While one runs, the next capture offers no sharing.
    controller->share();
    // The publication and this capture are both still running when the test ends. TearDown() ends
    // the session first and then cancels the publication.
    controller->capture();
    EXPECT_FALSE(controller->captureSession->canShare);
}

// Starts with an empty folder, where all three commands must do nothing, and then repeats copying
// and revealing with a shot open to show that it was the missing shot that held them back.
TEST_F(SharingTest, CopyAndRevealNeedAnOpenShot) {
    launch();
    clipboard()->setText("before");
    controller->copyImage();
    controller->revealShot();
    controller->share();
    EXPECT_EQ(clipboard()->text(), "before");
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_EQ(publishCalls, 0);
    EXPECT_FALSE(controller->publishing);

    shot("a.png");
    // The file was written after launch, so the list has to be read again before open(0) has a row
    // to select.
    controller->refresh(std::nullopt);
    open(0);
    controller->copyImage();
    EXPECT_EQ(status(), "Изображение скопировано");
    ASSERT_TRUE(clipboard()->mimeData());
    // The PNG on the clipboard must be the document's own bytes, while the TIFF only has to be
    // present and the image has to equal what the canvas displays.
    EXPECT_EQ(clipboard()->mimeData()->data("image/png"), controller->canvas->document()->png());
    EXPECT_FALSE(clipboard()->mimeData()->data("image/tiff").isEmpty());
    EXPECT_EQ(qvariant_cast<QImage>(clipboard()->mimeData()->imageData()),
              controller->canvas->document()->display());
    controller->revealShot();
    EXPECT_EQ(revealed, QList<QUrl>{url(folder + "/a.png")});
}

TEST_F(SharingTest, EveryControlOfThePreviewRunsItsCommand) {
    shot("a.png");
    launch();
    open(0);
    QuickPreview& panel = controller->preview();
    // Cancels through the preview's own menu item, so that control is tested as well. It also has
    // to leave the controller idle, because share does nothing while a publication runs and the
    // next link case would then not be counted.
    const auto publishingEnded = [&] {
        panel.cancelItem->trigger();
        waitForTheEnd();
        return status() == "Публикация прервана";
    };
    struct Case {
        const char* name;
        std::function<void()> use;
        std::function<bool()> done;
    };
    // The order matters, because the counters run on from case to case: the copy button must bring
    // copySequence to 1 and the copy item to 2, and publishCalls grows in the same way. A new
    // copying or publishing case shifts the numbers of those after it.
    const Case cases[] = {
        {"copy button", [&] { QTest::mouseClick(panel.copyButton, Qt::LeftButton); },
         [&] { return controller->copySequence == 1; }},
        {"copy item", [&] { panel.copyItem->trigger(); }, [&] { return controller->copySequence == 2; }},
        {"link button", [&] { QTest::mouseClick(panel.linkButton, Qt::LeftButton); },
         [&] { return publishCalls == 1 && publishingEnded(); }},
        {"link item", [&] { panel.linkItem->trigger(); },
         [&] { return publishCalls == 2 && publishingEnded(); }},
        {"reveal item", [&] { panel.revealItem->trigger(); }, [&] { return revealed.size() == 1; }},
        {"hide item", [&] { panel.hideItem->trigger(); }, [&] { return !controller->previewVisible(); }},
        {"open item", [&] { panel.openItem->trigger(); },
         [&] { return controller->window->isVisible() && !controller->previewVisible(); }},
        {"thumbnail", [&] { QTest::mouseClick(panel.picture, Qt::LeftButton); },
         [&] { return controller->window->isVisible() && !controller->previewVisible(); }},
    };
    for (const Case& c : cases) {
        // Brings the preview back, since the hide, open and thumbnail cases leave it hidden.
        controller->showCompact();
        c.use();
        EXPECT_TRUE(c.done()) << c.name;
    }
}

TEST_F(SharingTest, ShowCompactNeedsAShot) {
    launch();
    controller->showWindow();
    controller->showCompact();
    EXPECT_TRUE(controller->window->isVisible()) << "an empty list shows and hides nothing";
    EXPECT_FALSE(controller->previewVisible());

    shot("a.png");
    shot("b.png");
    controller->refresh(std::nullopt);
    // Makes sure that reading the list again selected nothing. Otherwise the compact button would
    // be enabled and the click below would test something else.
    ASSERT_FALSE(controller->selectedRow());
    QTest::mouseClick(controller->compactButton, Qt::LeftButton); // disabled: nothing selected
    EXPECT_TRUE(controller->window->isVisible());
    controller->showCompact();
    EXPECT_EQ(controller->selectedRow(), 0) << "the newest shot is selected";
    EXPECT_FALSE(controller->window->isVisible());
    EXPECT_TRUE(controller->previewVisible());
    // The preview can be visible before the shot has been read, so the document is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(controller->canvas->document()); }, 5000));
    EXPECT_EQ(controller->canvas->document()->file(), url(folder + "/b.png"));

    controller->hidePreview();
    EXPECT_FALSE(controller->previewVisible());
}

// The cloud folder Cloud/Ombrix with the shot "a.png" open in it.
class CloudSharingTest : public SharingTest {
protected:
    // These initializers run before SetUp() and after the base class has made its tree, so the
    // folder and the file exist when the storage is pointed at them.
    QString cloudFolder = tree.mkdir("Cloud/Ombrix");
    QString file = tree.write("Cloud/Ombrix/a.png", pngOf(10, 10));

    // The base SetUp() selects local storage, so the cloud has to be chosen after it. It has to be
    // chosen before launch(), so that the list is filled from the cloud folder and row 0 is a.png.
    void SetUp() override {
        SharingTest::SetUp();
        storage->selectCloud(url(cloudFolder));
        launch();
        open(0);
        ASSERT_TRUE(controller->canvas->document());
    }
};

TEST_F(CloudSharingTest, ThePickerOffersCollaborationOnlyBelowItsAnchor) {
    QTest::mousePress(controller->cloudButton, Qt::LeftButton);
    EXPECT_EQ(status(), "Откройте общий доступ к файлу в клиенте Nextcloud и скопируйте ссылку.")
        << "the button acts on the press";
    QTest::mouseRelease(controller->cloudButton, Qt::LeftButton);
    ASSERT_TRUE(controller->cloudPicker);
    EXPECT_EQ(controller->cloudPicker->items, QList<QUrl>{url(file)});
    EXPECT_EQ(controller->cloudPicker->anchor, controller->cloudButton);
    const QList<QAction*> offered = controller->cloudPicker->menu.actions();
    ASSERT_EQ(offered.size(), 1) << "no copy of the file is ever sent";
    EXPECT_EQ(offered[0]->text(), "Общий доступ…");
    offered[0]->trigger();
    EXPECT_EQ(revealed, QList<QUrl>{url(file)}) << "the cloud client shares it from the file manager";

    controller->showCompact();
    ASSERT_TRUE(controller->previewVisible());
    // Drops the picker made by the button, so that the check below proves the menu item made a new
    // one.
    controller->cloudPicker.reset();
    controller->preview().cloudItem->trigger();
    ASSERT_TRUE(controller->cloudPicker);
    EXPECT_EQ(controller->cloudPicker->anchor, controller->preview().moreButton);
    // The lower left corner of the button on the screen, as the offset is its full height.
    const QPoint below =
        controller->preview().moreButton->mapToGlobal(QPoint(0, controller->preview().moreButton->height()));
    // Only across may the menu move, to stay on the screen.
    EXPECT_EQ(controller->cloudPicker->menu.pos().y(), below.y()) << "the menu drops from the anchor";
}

TEST_F(CloudSharingTest, FilesTheCloudCannotShareAreRefusedWithTheReason) {
    controller->setStatus("before");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString status;
    };
    const Case cases[] = {
        {"another folder is current now", [&] { storage->selectCloud(url(tree.mkdir("Cloud/Elsewhere"))); },
         "Выберите снимок из текущей папки Nextcloud."},
        {"the file is not uploaded", [&] { cloud->setUploadingError(file, "Нет места в облаке."); },
         "Нет места в облаке."},
        {"the file is excluded from sync", [&] { cloud->setExcluded(file); },
         "В настройках клиента Nextcloud включите синхронизацию этого файла."},
    };
    for (const Case& c : cases) {
        // Undoes the folder and the upload error of the case before. An exclusion is not undone
        // here, so the case that sets it has to stay last.
        storage->selectCloud(url(cloudFolder));
        cloud->setUploadingError(file, std::nullopt);
        c.arrange();
        controller->shareCloudFile();
        EXPECT_EQ(status(), c.status) << c.name;
        EXPECT_FALSE(controller->cloudPicker) << c.name;
    }
}

TEST_F(CloudSharingTest, NothingIsSharedInLocalModeOrWithoutAShot) {
    controller->setStatus("before");
    storage->selectLocal();
    controller->shareCloudFile();
    EXPECT_EQ(status(), "before");
    storage->selectCloud(url(cloudFolder));
    controller->canvas->setDocument(nullptr);
    controller->shareCloudFile();
    EXPECT_EQ(status(), "before");
    EXPECT_FALSE(controller->cloudPicker);
}

// A drive that reports the screenshot folder shared from the moment a new shot lands in it, so the listing
// that follows the save fails.
class SharedOnceSavedDrive : public FakeCloudDrive {
public:
    using FakeCloudDrive::FakeCloudDrive;
    // Reports the watched folder as shared as soon as it holds more than one PNG. With old.png
    // alone the count is 1 and the base class answers, so the listing at launch works; the saved
    // capture makes it 2 and the next listing is refused.
    std::optional<bool> isShared(const QUrl& url) const override {
        const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
        if (path == watched && QDir(path).entryList({"*.png"}, QDir::Files).size() > 1)
            return true;
        return FakeCloudDrive::isShared(url);
    }
    // Must be a canonical path, because it is compared with one; a path that goes through a
    // symbolic link would never match.
    QString watched;
};

class UnlistedCaptureTest : public SharingTest {
protected:
    std::shared_ptr<SharedOnceSavedDrive> drive;

    // The drive and the storage are replaced before the base SetUp(), which hands the storage to
    // the new controller. Replaced later, the controller would keep the first storage with its
    // ordinary drive.
    void SetUp() override {
        drive = std::make_shared<SharedOnceSavedDrive>(cloudRoot);
        storage = std::make_shared<ScreenshotStorage>(defaults, QUrl::fromLocalFile(folder),
                                                      ScreenshotStorage::CloudItemTest(), drive);
        SharingTest::SetUp();
    }
};

TEST_F(UnlistedCaptureTest, ShareAtTheEndOfACaptureNeedsTheShotInTheList) {
    const QString cloudFolder = tree.mkdir("Cloud/Ombrix");
    tree.write("Cloud/Ombrix/old.png", pngOf(10, 10));
    storage->selectCloud(url(cloudFolder));
    drive->watched = QFileInfo(cloudFolder).canonicalFilePath();
    launch();
    controller->capture();
    finishCapture(CaptureAction::share);

    EXPECT_EQ(QDir(cloudFolder).entryList({"*.png"}, QDir::Files).size(), 2) << "the shot is saved";
    EXPECT_TRUE(controller->files.isEmpty()) << "the listing failed";
    EXPECT_EQ(publishCalls, 0) << "no publication starts";
    EXPECT_FALSE(controller->publishing);
    EXPECT_TRUE(controller->window->isVisible()) << "the window comes forward";
    EXPECT_FALSE(controller->previewVisible());
    // The save itself worked, so its message stays although the list could not be read and nothing
    // was published.
    EXPECT_EQ(status(), "Сохранено в Nextcloud → Ombrix");
}

} // namespace
