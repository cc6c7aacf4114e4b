/*
 * Drives a controller from launch to termination and reads the outcome from its widgets, its state
 * flags, the files on disk and the clipboard. A capture starts with capture() or the capture URL,
 * lives in captureSession with a temporary PNG, and ends through the session's end() or the
 * fixture's finishCapture(). From there the shot is saved and listed, offered to a save panel, or
 * dropped, and the window or the preview comes up accordingly. Tests ask for temporaryFile() while
 * the session exists, and prepare folders and panel answers before the step that uses them. The
 * last test checks how the status label breaks and cuts its lines.
 */
#include "annotation/canvas.h"
#include "annotation/shot_document.h"
#include "app/app_controller.h"
#include "app/editor_window.h"
#include "controller_fixture.h"
#include "platform/png_codec.h"
#include "preview/quick_preview.h"
#include "preview/status_label.h"
#include "support/fake_cloud_drive.h"
#include "support/temp_tree.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

using platform::Rect;

namespace {

// Without a tray the status item cannot be seen, so launch shows the window instead; a capture asked for by
// URL still comes first and keeps the window hidden.
TEST_F(ControllerTest, WithoutATrayLaunchShowsTheWindow) {
    // Has to be set before launch(), which is when the choice between a hidden and a visible
    // window is made.
    trayShown = false;
    launch();
    EXPECT_TRUE(controller->window->isVisible());
    EXPECT_TRUE(controller->tray) << "the status item is still made, for a tray that turns up later";
}

TEST_F(ControllerTest, WithoutATrayACaptureAskedForAtLaunchComesFirst) {
    trayShown = false;
    // Arrives before launch, so it is only remembered here; launch() then turns it into a capture,
    // and the missing tray no longer brings up the window.
    controller->application({QStringLiteral("ombrix://capture")});
    launch();
    EXPECT_TRUE(controller->captureInProgress);
    EXPECT_FALSE(controller->window->isVisible());
}

TEST_F(ControllerTest, LaunchBuildsTheWindowHiddenAndListsTheFolder) {
    // The second shot has the later date in its name and is also written last; the list is
    // expected to put it in row 0, newest first.
    shot("Ombrix 2026-01-01 в 10.00.00-AAAAAAAA.png");
    shot("Ombrix 2026-01-02 в 10.00.00-BBBBBBBB.png");
    launch();
    EXPECT_FALSE(controller->window->isVisible());
    EXPECT_EQ(controller->window->windowTitle(), "Ombrix · Снимки экрана");
    EXPECT_EQ(controller->window->minimumSize(), QSize(810, 440));
    EXPECT_TRUE(controller->tray);
    ASSERT_EQ(controller->table->count(), 2);
    // The row text drops the .png extension, while the tool tip keeps the full file name.
    EXPECT_EQ(controller->table->item(0)->text(), "Ombrix 2026-01-02 в 10.00.00-BBBBBBBB");
    EXPECT_EQ(controller->table->item(0)->toolTip(), "Ombrix 2026-01-02 в 10.00.00-BBBBBBBB.png");
    EXPECT_EQ(controller->table->item(0)->sizeHint().height(), 30);
    // Listing does not open anything: without a selected row there is no document, and the copy
    // and preview buttons stay disabled.
    EXPECT_FALSE(controller->selectedRow());
    EXPECT_EQ(controller->recent->text(), "На этом компьютере");
    EXPECT_TRUE(controller->cloudButton->isHidden());
    EXPECT_EQ(controller->shareButton->text(), "Поделиться ссылкой");
    EXPECT_FALSE(controller->copyButton->isEnabled());
    EXPECT_FALSE(controller->compactButton->isEnabled());

    const QStringList segments{"Стрелка", "Рамка", "Текст", "Закрасить"};
    // Runs from the last segment to the first. Were the first tool already chosen at launch,
    // clicking it first would prove nothing; in this order it is clicked after three others and
    // has to change the tool back.
    for (int i = 3; i >= 0; --i) {
        auto* segment = controller->window->findChild<QPushButton*>(QStringLiteral("tool%1").arg(i));
        ASSERT_TRUE(segment);
        EXPECT_EQ(segment->text(), segments[i]);
        QTest::mouseClick(segment, Qt::LeftButton);
        EXPECT_EQ(controller->canvas->tool, controller->editorTools[size_t(i)]);
    }
}

TEST_F(ControllerTest, CaptureUrlBeforeLaunchStartsTheCaptureAtItsEnd) {
    controller->application({"ombrix://capture"});
    // The request waits in this flag until launch ends. Launch then clears it as it starts the
    // capture, so the same request is not served again later.
    EXPECT_TRUE(controller->captureRequested);
    EXPECT_FALSE(controller->captureInProgress) << "launch has not finished";
    launch();
    EXPECT_FALSE(controller->captureRequested);
    EXPECT_TRUE(controller->captureInProgress);
    EXPECT_TRUE(controller->captureSession);
    EXPECT_TRUE(QDir(folder).exists()) << "the missing local folder is made when the capture starts";
}

TEST_F(ControllerTest, OnlyTheExactCaptureUrlStartsACapture) {
    launch();
    // Near misses: a trailing slash, a query, a fragment, another host or scheme, a missing double
    // slash, other letter case and a leading space. Both flags are checked after each, because a
    // URL accepted by mistake could either start a capture at once or stay behind as a pending
    // request.
    for (const char* text :
         {"ombrix://capture/", "ombrix://capture?x=1", "ombrix://capture#a", "ombrix://open",
          "ombrix:capture", "https://capture", "OMBRIX://capture", "ombrix://Capture", " ombrix://capture"}) {
        controller->application({text});
        EXPECT_FALSE(controller->captureInProgress) << text;
        EXPECT_FALSE(controller->captureRequested) << text;
    }
    controller->application({"ombrix://open", "ombrix://capture"});
    EXPECT_TRUE(controller->captureInProgress) << "one matching URL among others is enough";
}

TEST_F(ControllerTest, ASecondCaptureRequestDuringACaptureDoesNothing) {
    launch();
    controller->capture();
    // Kept for an identity check: later requests must leave this very session in place, not swap
    // it for a new one.
    CaptureSession* first = controller->captureSession.get();
    ASSERT_TRUE(first);
    controller->capture();
    controller->application({"ombrix://capture"});
    EXPECT_EQ(controller->captureSession.get(), first);
    // The URL is dropped, not queued, so no second capture is waiting when the running one ends.
    EXPECT_FALSE(controller->captureRequested);
    EXPECT_FALSE(controller->applicationShouldHandleReopen()) << "reopen does not show the window";
    EXPECT_FALSE(controller->window->isVisible());
}

TEST_F(ControllerTest, CancelRestoresWhatWasShown) {
    shot("Ombrix 2026-01-01 в 10.00.00-AAAAAAAA.png");
    launch();
    struct Case {
        const char* name;
        bool window;
        bool preview;
    };
    // One row for each state a capture can interrupt. The expected result after the cancel is the
    // row's own pair of flags, so "nothing shown" also proves that cancelling does not bring up a
    // window that was not there.
    for (const Case& c : {Case{"window shown", true, false}, Case{"preview shown", false, true},
                          Case{"nothing shown", false, false}}) {
        // The previous round restored its own window or preview, so both are hidden before the
        // next state is set up.
        controller->hidePreview();
        controller->window->hide();
        if (c.window)
            controller->showWindow();
        if (c.preview)
            controller->showCompact();
        controller->capture();
        // A running capture takes both off the screen, whichever was visible, so what the cancel
        // restores has to be remembered from before this point.
        EXPECT_FALSE(controller->window->isVisible()) << c.name;
        EXPECT_FALSE(controller->previewVisible()) << c.name;
        const QUrl file = temporaryFile();
        // Puts a half-written grab in place by hand, so that its removal by the cancel can be
        // observed. The fixture's tree takes paths relative to its root, hence the conversion from
        // the absolute one.
        tree.write(QDir(tree.path()).relativeFilePath(file.toLocalFile()), "partial");
        controller->captureSession->end(CaptureResult::cancelled());
        EXPECT_FALSE(controller->captureInProgress);
        EXPECT_FALSE(controller->captureSession);
        EXPECT_EQ(controller->window->isVisible(), c.window) << c.name;
        EXPECT_EQ(controller->previewVisible(), c.preview) << c.name;
        EXPECT_EQ(status(), "Выделение отменено") << c.name;
        EXPECT_FALSE(QFile::exists(file.toLocalFile())) << c.name;
    }
}

TEST_F(ControllerTest, CaptureIsSavedListedFirstAndShownInThePreview) {
    shot("Ombrix 2026-01-01 в 10.00.00-AAAAAAAA.png");
    launch();
    controller->showWindow();
    controller->capture();
    const QUrl temporary = temporaryFile();
    EXPECT_EQ(QFileInfo(temporary.toLocalFile()).path(), tree.path("tmp"));
    // An upper-case UUID without braces, followed by .png. The form matters to the clean-up at
    // launch, which removes a leftover with such a name and leaves a prefixed one alone.
    EXPECT_TRUE(QFileInfo(temporary.toLocalFile())
                    .fileName()
                    .contains(QRegularExpression(
                        "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png$")));
    finishCapture(CaptureAction::copy);

    ASSERT_EQ(saved().size(), 2);
    ASSERT_EQ(controller->files.size(), 2);
    EXPECT_EQ(controller->selectedRow(), 0);
    // The new file's name is not known to the test, so row 0 is recognised by not being the older
    // shot.
    EXPECT_NE(controller->files[0].fileName(), "Ombrix 2026-01-01 в 10.00.00-AAAAAAAA.png");
    ASSERT_TRUE(controller->canvas->document());
    EXPECT_EQ(controller->canvas->document()->file(), controller->files[0]);
    EXPECT_FALSE(controller->reading) << "the captured document is shown without reading the file again";
    // Unlike a cancel, a finished capture does not bring back the window that was visible before
    // it; the preview takes its place.
    EXPECT_FALSE(controller->window->isVisible());
    EXPECT_TRUE(controller->previewVisible());
    EXPECT_FALSE(QFile::exists(temporary.toLocalFile()));
    EXPECT_EQ(status(), "Изображение скопировано");
    EXPECT_EQ(controller->copySequence, 1);
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(clip);
    // Compared byte for byte: the clipboard carries the same PNG encoding as the document, not
    // merely an image that looks the same.
    EXPECT_EQ(clip->data("image/png"), controller->canvas->document()->png());
}

TEST_F(ControllerTest, SaveActionTellsWhereTheShotWent) {
    launch();
    controller->capture();
    finishCapture(CaptureAction::save);
    EXPECT_EQ(status(), "Сохранено в «Pictures/Скриншоты»");
    // Two zeros show that saving did nothing beyond saving: no copy was counted and the publisher
    // was not called.
    EXPECT_EQ(controller->copySequence, 0);
    EXPECT_EQ(publishCalls, 0);
}

TEST_F(ControllerTest, CaptureFailureBringsTheWindowForward) {
    launch();
    // A plain file occupies the folder's path, so making the folder fails regardless of
    // permissions.
    tree.write("Pictures/Скриншоты", "a file where the folder should be");
    controller->capture();
    EXPECT_FALSE(controller->captureSession) << "no folder, no capture";
    EXPECT_FALSE(controller->captureInProgress);
    EXPECT_TRUE(controller->window->isVisible());
    EXPECT_EQ(status(), "Не удалось создать папку «Скриншоты»: часть пути не является папкой.");
    // With the blocking file gone the next capture can make its folder and reach a session, so the
    // second failure comes from the session itself. The window is hidden again because otherwise
    // its visibility would be left over from the first failure.
    QFile::remove(folder);
    controller->window->hide();

    controller->capture();
    controller->captureSession->end(
        CaptureResult::failure(std::make_exception_ptr(OmbrixError("Экран для захвата недоступен."))));
    EXPECT_TRUE(controller->window->isVisible());
    EXPECT_EQ(status(), "Экран для захвата недоступен.");
    EXPECT_FALSE(controller->captureInProgress);
}

TEST_F(ControllerTest, FolderChangedDuringTheCaptureGoesToTheRescue) {
    launch();
    controller->capture();
    // The capture began with the local folder. Switching to the cloud now makes the current folder
    // differ from that one, and this difference sends the shot to the save panel instead of to
    // either folder.
    storage->selectCloud(QUrl::fromLocalFile(tree.mkdir("Cloud/Ombrix")));
    const QUrl temporary = temporaryFile();
    // Has to be in place before finishCapture(), during which the panel is asked.
    panelAnswer = url(tree.path("elsewhere/Снимок Ombrix.png"));
    tree.mkdir("elsewhere");
    finishCapture(CaptureAction::copy);

    ASSERT_EQ(panelMessages.size(), 1);
    EXPECT_EQ(panelMessages[0],
              "Не удалось сохранить снимок в выбранной папке. Папка снимков изменилась во время "
              "захвата. Выберите другое место для этого PNG.");
    EXPECT_TRUE(controller->window->isVisible());
    EXPECT_TRUE(saved().isEmpty()) << "nothing lands in either folder";
    // Decoding proves more than existence: a truncated or empty file would not give a 120 × 80
    // image.
    EXPECT_EQ(platform::png::decode(TempTree::read(tree.path("elsewhere/Снимок Ombrix.png"))).size(),
              QSize(120, 80));
    EXPECT_EQ(status(), "Снимок сохранён в " + tree.path("elsewhere/Снимок Ombrix.png"));
    EXPECT_FALSE(QFile::exists(temporary.toLocalFile()));
    EXPECT_EQ(controller->copySequence, 0) << "the action is not carried out";
}

TEST_F(ControllerTest, RescueOutcomesDecideWhetherTheTemporaryFileStays) {
    struct Case {
        const char* name;
        // nullopt plays a dismissed panel. A path is what the user chose, and the one below lies
        // in a folder that does not exist, so writing there fails.
        std::optional<QString> answer; // relative to the tree
        const char* status;
        bool kept;
    };
    launch();
    for (const Case& c :
         {Case{"declined", std::nullopt, "Сохранение отменено", false},
          Case{"write fails", QString("no such folder/shot.png"),
               "Ошибка записи. В файловом менеджере открыта временная копия снимка.", true}}) {
        // The list is shared by the rounds, and the checks below count what this round alone
        // revealed.
        revealed.clear();
        controller->capture();
        const QUrl temporary = temporaryFile();
        // Saving fails: the folder cannot be made.
        QDir(folder).removeRecursively();
        // Comes after capture(), which had made the folder. Placed earlier, the file would stop
        // the capture before there was a session or a grab to rescue.
        tree.write("Pictures/Скриншоты", "a file where the folder should be");
        panelAnswer = c.answer ? std::optional(url(tree.path(*c.answer))) : std::nullopt;
        finishCapture(CaptureAction::save);
        const QByteArray shot = TempTree::read(temporary.toLocalFile());
        EXPECT_EQ(status(), c.status) << c.name;
        // The original temporary name is gone in both rounds: the declined shot is discarded, and
        // after a failed write the shot lives on under the revealed name.
        EXPECT_FALSE(QFile::exists(temporary.toLocalFile())) << c.name;
        if (c.kept) {
            // The only copy is revealed under a name that the clean-up at the next launch leaves alone.
            ASSERT_EQ(revealed.size(), 1) << c.name;
            EXPECT_EQ(QFileInfo(revealed[0].toLocalFile()).dir(), QDir(controller->temporaryDirectory));
            EXPECT_EQ(revealed[0].fileName(), "Снимок Ombrix " + temporary.fileName());
            controller->removeLeftoverCaptures();
            EXPECT_FALSE(TempTree::read(revealed[0].toLocalFile()).isEmpty()) << c.name;
        } else {
            EXPECT_EQ(revealed, QList<QUrl>{}) << c.name;
        }
        // Frees the path, so that the capture of the next round can make its folder.
        QFile::remove(folder);
    }
}

TEST_F(ControllerTest, LaunchRemovesWhatAKilledCaptureLeft) {
    const QString captures = controller->temporaryDirectory;
    // The bare UUID name and the hidden one with a suffix after .png have to go. The UUID behind a
    // readable prefix, the form a rescued shot gets, and the unrelated text file have to stay.
    for (const char* name :
         {"0F8FAD5B-D9CB-469F-A165-70867728950E.png", ".0F8FAD5B-D9CB-469F-A165-70867728950E.png.a1B2c3",
          "Снимок Ombrix 6EC0BD7F-11C0-43DA-975E-2A8AD9EBAE0B.png", "notes.txt"})
        tree.write(QDir(tree.path()).relativeFilePath(captures + u'/' + QString::fromUtf8(name)));
    launch();
    // The Hidden filter is needed because one leftover starts with a dot; without it the listing
    // would pass even if that file were still there.
    EXPECT_EQ(QDir(captures).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"notes.txt", "Снимок Ombrix 6EC0BD7F-11C0-43DA-975E-2A8AD9EBAE0B.png"}));
}

TEST_F(ControllerTest, CapturesKeepTheirGrabInAFolderOfOursAlone) {
    launch();
    // Mode 0705 in octal: others may list and enter the folder. Set after launch, so it is
    // capture() that has to narrow the permissions again.
    QFile::setPermissions(controller->temporaryDirectory, QFile::ReadOwner | QFile::WriteOwner |
                                                              QFile::ExeOwner | QFile::ReadOther |
                                                              QFile::ExeOther);
    controller->capture();
    ASSERT_TRUE(controller->captureSession);
    EXPECT_EQ(QFileInfo(temporaryFile().toLocalFile()).dir(), QDir(controller->temporaryDirectory));
    // This is mode 0700. For a folder owned by the current user Qt reports the User flags next to
    // the Owner flags, so the expected set names both.
    EXPECT_EQ(QFile::permissions(controller->temporaryDirectory), QFile::ReadOwner | QFile::WriteOwner |
                                                                      QFile::ExeOwner | QFile::ReadUser |
                                                                      QFile::WriteUser | QFile::ExeUser);
}

TEST_F(ControllerTest, TerminatingDuringACaptureCleansUpSilently) {
    launch();
    // A marker text. A termination that reported the capture as cancelled would overwrite it, and
    // the comparison with "before" further down would fail.
    controller->setStatus("before");
    controller->capture();
    const QUrl temporary = temporaryFile();
    tree.write(QDir(tree.path()).relativeFilePath(temporary.toLocalFile()), "partial");
    // Has to end the session itself: the grab is removed and the flags are reset, but no message
    // appears and no window comes back as it would after a cancel.
    controller->applicationWillTerminate();
    EXPECT_TRUE(controller->terminating);
    EXPECT_FALSE(controller->captureSession);
    EXPECT_FALSE(controller->captureInProgress);
    EXPECT_FALSE(QFile::exists(temporary.toLocalFile()));
    EXPECT_EQ(status(), "before");
    EXPECT_FALSE(controller->window->isVisible());
    controller->capture();
    controller->application({"ombrix://capture"});
    EXPECT_FALSE(controller->captureSession) << "nothing starts once terminating";
}

TEST_F(ControllerTest, OpeningAShotReadsItInTheBackgroundAndShowsItsName) {
    shot("b.png", 1280, 720);
    launch();
    open(0);
    ASSERT_TRUE(controller->canvas->document());
    EXPECT_EQ(status(), "b.png");
    EXPECT_EQ(controller->message->toolTip(), "b.png");
    // The preview gives the pixel size passed to shot() above and keeps the name for the tool tip,
    // while the main window shows the name itself.
    EXPECT_EQ(controller->preview().status->text(), "1280 × 720 · PNG");
    EXPECT_EQ(controller->preview().status->toolTip(), "b.png");
    EXPECT_TRUE(controller->copyButton->isEnabled());
    EXPECT_TRUE(controller->compactButton->isEnabled());
    EXPECT_FALSE(controller->undoButton->isEnabled()) << "no marks yet";
    // Adds a mark directly, without a mouse drag. The undo button has to follow the marks:
    // disabled with none, enabled with one, disabled again once undo() has taken it away.
    controller->canvas->commit(Mark(Tool::box, {2, 2}, {20, 20}, {}, Ink::red));
    EXPECT_TRUE(controller->undoButton->isEnabled());
    controller->undo();
    EXPECT_FALSE(controller->undoButton->isEnabled());

    // Puts a publication in progress by hand. While this text is set, a later setStatus() does not
    // replace it on show.
    controller->publicationStatus = "Загружаем…";
    controller->setStatus("Изображение скопировано");
    EXPECT_EQ(status(), "Загружаем…") << "a running publication's progress wins";
}

TEST_F(ControllerTest, UnreadableShotLeavesTheCanvasEmptyWithTheReason) {
    // The list accepts the file although its content is no image, so the fault surfaces only when
    // the row is opened.
    tree.write("Pictures/Скриншоты/broken.png", "not a png");
    launch();
    open(0);
    EXPECT_FALSE(controller->canvas->document());
    EXPECT_EQ(status(), "Не удалось прочитать PNG.");
}

TEST_F(ControllerTest, AShotThatBecameAFifoIsRefusedAtOnce) {
    const QString path = shot("b.png");
    launch();
    // Between the listing and the read, something else took the shot's name.
    QFile::remove(path);
    // Opening a FIFO for reading normally blocks until a writer appears, and here none does. The
    // type has to be checked without such a wait, or the read would hang instead of ending with
    // this message.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    open(0);
    EXPECT_FALSE(controller->canvas->document());
    EXPECT_EQ(status(), "Не удалось прочитать файл «b.png»: это не обычный файл.");
}

TEST_F(ControllerTest, RelistingKeepsTheSelectionAndTheOpenDocument) {
    shot("b.png");
    launch();
    open(0);
    // Kept to tell this document from a fresh one: reading b.png again would produce another
    // object even with the same bytes.
    const auto document = controller->canvas->document();
    ASSERT_TRUE(document);

    controller->refresh(std::nullopt);
    EXPECT_EQ(controller->canvas->document(), document) << "same files";
    EXPECT_FALSE(controller->reading) << "no read starts";

    // The new shot takes row 0 and pushes b.png from row 0 to row 1. The selection has to follow
    // the file, because keeping the row number would select c.png and start a read.
    shot("c.png");
    controller->refresh(std::nullopt);
    EXPECT_EQ(controller->files.size(), 2);
    EXPECT_EQ(controller->selectedRow(), 1) << "the selected file moved down a row";
    EXPECT_EQ(controller->canvas->document(), document);
    EXPECT_FALSE(controller->reading);

    // c.png is still listed, yet the selection does not jump to it: losing the selected file
    // leaves no row selected and the canvas empty.
    QFile::remove(tree.path("Pictures/Скриншоты/b.png"));
    controller->refresh(std::nullopt);
    EXPECT_FALSE(controller->selectedRow()) << "the selected file vanished";
    EXPECT_FALSE(controller->canvas->document());
    EXPECT_FALSE(controller->reading);
}

TEST_F(ControllerTest, ListingFailureEmptiesListAndCanvas) {
    shot("b.png");
    launch();
    open(0);
    // A plain file in the folder's place makes the listing itself fail, which is not the same as
    // an empty folder. The old rows and the open document are dropped, not left on show as if
    // still current.
    QDir(folder).removeRecursively();
    tree.write("Pictures/Скриншоты", "a file where the folder should be");
    controller->refresh(std::nullopt);
    EXPECT_TRUE(controller->files.isEmpty());
    EXPECT_EQ(controller->table->count(), 0);
    EXPECT_FALSE(controller->canvas->document());
    EXPECT_EQ(status(), "Не удалось прочитать папку «Скриншоты»: часть пути не является папкой.");
}

TEST_F(ControllerTest, LateResultOfASupersededReadIsIgnored) {
    const QString cloudFolder = tree.mkdir("Cloud/Ombrix");
    storage->selectCloud(QUrl::fromLocalFile(cloudFolder));
    // An empty placeholder under a hidden name. The list shows it as b.png, although a file of
    // that name does not exist until the test writes it further down.
    tree.write("Cloud/Ombrix/.b.png.icloud");
    tree.write("Cloud/Ombrix/a.png", pngOf(10, 10));
    launch();
    EXPECT_EQ(controller->recent->text(), "В Nextcloud");
    EXPECT_FALSE(controller->cloudButton->isHidden());
    EXPECT_TRUE(controller->shareButton->text().startsWith("Ссылка "));
    ASSERT_EQ(controller->files.size(), 2);
    ASSERT_EQ(controller->files[0].fileName(), "b.png");

    // Sets the row directly and does not expect a document: with only the placeholder there, the
    // read has nothing to finish with and stays pending.
    controller->table->setCurrentRow(0); // waits for the download
    EXPECT_EQ(status(), "Открываем снимок из Nextcloud…");
    ASSERT_TRUE(controller->reading);
    // Choosing another row supersedes the pending read, so from here on only a.png may reach the
    // canvas and the status line.
    open(1);
    ASSERT_TRUE(controller->canvas->document());
    EXPECT_EQ(controller->canvas->document()->file().fileName(), "a.png");
    tree.write("Cloud/Ombrix/b.png", pngOf(20, 20)); // the first read could finish now, if it still ran
    // An ignored result gives no signal to wait for. The fixed 300 ms gives the old read time to
    // notice b.png and overwrite the canvas, if it were still able to.
    QTest::qWait(300);
    EXPECT_EQ(controller->canvas->document()->file().fileName(), "a.png");
    EXPECT_EQ(status(), "a.png");
}

TEST_F(ControllerTest, ReopenShowsTheWindowUnlessACaptureIsOwed) {
    controller->application({"ombrix://capture"});
    EXPECT_FALSE(controller->applicationShouldHandleReopen());
    EXPECT_FALSE(controller->window->isVisible());
    // Cleared by hand, since this test runs no launch that would take up the request. With no
    // capture owed, the same call now shows the window.
    controller->captureRequested = false;
    EXPECT_TRUE(controller->applicationShouldHandleReopen());
    EXPECT_TRUE(controller->window->isVisible());
}

TEST_F(ControllerTest, ActivationRelistsOnlyACloudFolder) {
    launch();
    shot("new.png");
    controller->applicationDidBecomeActive();
    EXPECT_TRUE(controller->files.isEmpty()) << "a local folder is not re-listed";
    const QString cloudFolder = tree.mkdir("Cloud/Ombrix");
    storage->selectCloud(QUrl::fromLocalFile(cloudFolder));
    tree.write("Cloud/Ombrix/a.png", pngOf(4, 4));
    controller->applicationDidBecomeActive();
    // One file, not two: the list comes from the cloud folder alone, and new.png from the local
    // one is not mixed in.
    EXPECT_EQ(controller->files.size(), 1);
}

TEST_F(ControllerTest, MinimisingHidesTheWindowUnlessADialogIsAttached) {
    shot("b.png");
    launch();
    controller->showWindow();
    QDialog sheet(controller->window.get());
    // Window modality attaches the dialog to its parent. While it is open, minimising has to leave
    // the window where it is, or the dialog would lose the window it belongs to.
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    controller->window->miniaturize();
    EXPECT_TRUE(controller->window->isVisible());
    sheet.hide();
    controller->window->miniaturize();
    EXPECT_FALSE(controller->window->isVisible());
    EXPECT_TRUE(controller->previewVisible()) << "the newest shot is shown in the preview";
    // No row was chosen before; minimising selected the newest shot to have something to put in
    // the preview.
    EXPECT_EQ(controller->selectedRow(), 0);
}

TEST_F(ControllerTest, FolderAndAccountButtonsOpenTheirPlaces) {
    launch();
    QTest::mouseClick(controller->window->findChild<QPushButton*>("folderButton"), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>{url(folder)});
    EXPECT_TRUE(QDir(folder).exists()) << "a missing local folder is made";
    // An address with its own port shows that the cabinet link keeps the configured host and port
    // and changes only the path.
    controller->serviceURL = QUrl("https://shots.example.org:8443");
    QTest::mouseClick(controller->window->findChild<QPushButton*>("cabinetButton"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1], QUrl("https://shots.example.org:8443/cabinet/")) << "the service the settings name";

    QDir(folder).removeRecursively();
    tree.write("Pictures/Скриншоты", "a file where the folder should be");
    controller->openFolder();
    // The count stays at 2: when the folder cannot be made nothing is opened, and only the status
    // line tells why.
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(status(), "Не удалось создать папку «Скриншоты»: часть пути не является папкой.");
}

TEST_F(ControllerTest, WindowFrameIsKeptInTheSettings) {
    launch();
    controller->showWindow();
    controller->window->setGeometry(40, 50, 900, 500);
    controller->window->hide();
    EXPECT_TRUE(defaults->object(AppController::frameKey).isValid());

    // A second controller on the same storage plays the next start of the program. It has to go
    // through its own launch before its window can be compared, and only the size is checked, not
    // the position 40, 50.
    AppController second(storage, QGuiApplication::clipboard(), controller->publish);
    second.applicationDidFinishLaunching();
    EXPECT_EQ(second.window->geometry().size(), QSize(900, 500));
}

TEST(StatusLabelLines, LongTextIsCutAtTheEndOfItsLastLine) {
    QFont font;
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    const QString word = QStringLiteral("снимок ");
    // Five words fit on a line, so two lines hold about ten. Eight words wrap into two lines with
    // nothing lost, while thirty need about six and have to be cut.
    const int width = metrics.horizontalAdvance(word.repeated(5));
    EXPECT_EQ(StatusLabel::lines("Выделение отменено", font, width, 2), QStringList{"Выделение отменено"});
    EXPECT_EQ(StatusLabel::lines(word.repeated(8).trimmed(), font, width, 2).size(), 2)
        << "wraps, nothing cut";
    EXPECT_FALSE(StatusLabel::lines(word.repeated(8).trimmed(), font, width, 2).last().endsWith(u'…'));
    const QStringList cut = StatusLabel::lines(word.repeated(30).trimmed(), font, width, 2);
    ASSERT_EQ(cut.size(), 2);
    EXPECT_TRUE(cut.last().endsWith(u'…'));
    // The ellipsis counts towards the width: enough text has to go for the cut line and its last
    // character to fit together.
    EXPECT_LE(metrics.horizontalAdvance(cut.last()), width);
}

} // namespace
