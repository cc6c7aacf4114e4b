/*
 * Runs a region capture from the request to a stored shot, and recovers the shot when storing
 * fails. The capture hides the program's own windows and runs a session, either directly on the
 * displays or, through a coroutine, on a desktop picture taken first. Both routes end in the same
 * completion, which leads to captureFinished, where the shot is stored and shown, the earlier view
 * is restored or an error is reported. captureInProgress stays set from start to finish and keeps
 * a second capture out. The rest clears grabs left by an earlier run and supplies a save dialog
 * and a way to reveal a file.
 */
#include "annotation/canvas.h"
#include "annotation/shot_document.h"
#include "app_controller.h"
#include "capture/capture_panels.h"
#include "capture/desktop_picture.h"
#include "editor_window.h"
#include "panel_message.h"
#include "platform/files.h"
#include "platform/runtime_directory.h"
#include "preview/quick_preview.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QListWidget>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>
#include <chrono>
#include <cstdio>
#include <qcoro/qcorotimer.h>

namespace {

// An exception_ptr can only be examined by rethrowing it, so the pointer must not be null. Error
// comes first for its localized text.
QString describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.localizedDescription();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    }
}

// Makes paths comparable as text: "/a/b/../c/" becomes "/a/c". Symbolic links are not resolved.
QString standardizedPath(const QUrl& url) {
    return QDir::cleanPath(platform::localPath(url));
}

} // namespace

void AppController::capture() {
    if (terminating || captureInProgress || choosingStorage)
        return;
    QUrl folder;
    try {
        // Both calls may throw, so they run before the flag is set or a window is hidden, and a
        // failure leaves nothing to undo.
        folder = storage->folder(true);
        platform::ensurePrivateDirectory(temporaryDirectory);
    } catch (const Error& error) {
        showWindow();
        setStatus(error.localizedDescription());
        return;
    }
    const bool cloud = storage->location() == StorageLocation::iCloud;
    // Set before the coroutine can suspend, so that a second request made during the wait stops at
    // the check above.
    captureInProgress = true;
    // Both states are read before anything is hidden; captureFinished needs them to bring back the
    // right view after a cancelled selection.
    const bool windowWasVisible = window->isOnScreen();
    const bool previewWasVisible = previewVisible();
    hidePreview();
    if (windowWasVisible)
        window->hide();
    // The upper-case UUID without braces is what removeLeftoverCaptures matches. Change the name
    // here and grabs left by a killed run would no longer be cleared.
    const QUrl temporaryFile = platform::fileUrl(
        temporaryDirectory + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
        QStringLiteral(".png"));
    // Sharing is not offered while another publication is still running.
    const bool canShare = !publishing;

    // The completion may outlive the controller; the guarded pointer then turns it into a no-op.
    QPointer<AppController> self(this);
    CaptureSession::Completion done = [self, temporaryFile, previewWasVisible, windowWasVisible, folder,
                                       cloud](CaptureResult result) {
        if (self)
            self->captureFinished(result, temporaryFile, previewWasVisible, windowWasVisible, folder, cloud);
    };
    if (takeDesktopPicture) {
        captureFromPicture(temporaryFile, canShare, windowWasVisible || previewWasVisible, std::move(done));
        return;
    }
    // Prepared panels are reused only if they were made for these same displays; otherwise the
    // session gets none.
    captureSession = std::make_unique<CaptureSession>(
        temporaryFile, canShare, grab, std::move(done), displays,
        capturePanels && capturePanels->source() == displays ? capturePanels : nullptr);
    captureSession->begin();
}

// The parameters are taken by value because the coroutine goes on after capture() has returned and
// its locals are gone.
QCoro::Task<> AppController::captureFromPicture(QUrl temporaryFile, bool canShare, bool hidWindows,
                                                CaptureSession::Completion done) {
    QPointer<AppController> self(this);
    // Windows just hidden must have left the screen before it is taken.
    if (hidWindows)
        co_await QCoro::sleepFor(std::chrono::milliseconds(130));
    QImage picture;
    std::exception_ptr failure;
    // The controller may have been destroyed or told to quit during the pause, so this is checked
    // before a picture is requested.
    if (self && !self->terminating) {
        try {
            picture = co_await self->takeDesktopPicture();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // This check must come before any use of a member, since the wait for the picture may have
    // outlasted the controller.
    if (!self)
        co_return;
    // No session exists during the wait for applicationWillTerminate to end, so the capture is
    // cancelled here, which still clears captureInProgress.
    if (terminating) {
        done(CaptureResult::cancelled());
        co_return;
    }
    if (failure) {
        done(CaptureResult::failure(failure));
        co_return;
    }
    // Shared by the grab function and the session, so the region is cut from the very picture the
    // panels were given.
    auto source = std::make_shared<capture::DesktopPicture>(displays, std::move(picture));
    captureSession = std::make_unique<CaptureSession>(
        temporaryFile, canShare,
        [source](platform::Rect rect, QUrl file, CaptureSession::ScreenRead) { return source->grab(rect, file); }, std::move(done),
        source);
    captureSession->begin();
}

void AppController::captureFinished(const CaptureResult& result, const QUrl& temporaryFile,
                                    bool previewWasVisible, bool windowWasVisible, const QUrl& folder,
                                    bool cloud) {
    // The session calls this from inside its own work: it goes once that has returned.
    if (captureSession)
        captureSession.release()->deleteLater();
    captureInProgress = false;
    // Only a rescue that could not write the shot clears this, because the temporary file is then
    // the last copy.
    bool removeTemporaryFile = true;
    // While the program is quitting, even a successful shot is neither stored nor shown; only the
    // clean-up below runs.
    if (!terminating) {
        switch (result.outcome) {
        case CaptureResult::Outcome::failure:
            showWindow();
            setStatus(describe(result.error));
            break;
        case CaptureResult::Outcome::cancelled:
            // If both were visible, the preview wins over the window.
            if (previewWasVisible)
                showCompact();
            else if (windowWasVisible)
                showWindow();
            setStatus(QStringLiteral("Выделение отменено"));
            break;
        case CaptureResult::Outcome::success:
            try {
                storeCapture(result, temporaryFile, folder, cloud);
            } catch (const Error& error) {
                showWindow();
                removeTemporaryFile = rescueCapture(temporaryFile, error.localizedDescription());
            }
            break;
        }
    }
    if (removeTemporaryFile)
        QFile::remove(platform::localPath(temporaryFile));
    releaseMemorySoon();
}

// Saves the shot into the folder fixed when the capture started, opens it, and carries out the action.
// Throws when the shot could not be stored there.
void AppController::storeCapture(const CaptureResult& result, const QUrl& temporaryFile, const QUrl& folder,
                                 bool cloud) {
    // The folder may have been changed during the selection. The throw sends the shot to
    // rescueCapture, where the user picks a place for it.
    const QUrl current = storage->folder(false);
    if (standardizedPath(current) != standardizedPath(folder))
        throw OmbrixError(QStringLiteral("Папка снимков изменилась во время захвата."));
    const QUrl saved = ScreenshotStorage::saveCapture(temporaryFile, folder);
    auto document = std::make_shared<ShotDocument>(saved, *result.document);

    presentCapture(saved, document);
    setStatus(cloud ? QStringLiteral("Сохранено ") + storage->cloudNames().in + QStringLiteral(" → Ombrix")
                    : QStringLiteral("Сохранено в «%1/Скриншоты»").arg(storage->picturesName()));
    // copyImage and share take no argument, so they run only if presentCapture really put this
    // shot on the canvas.
    if (canvas->document() != document)
        return;
    if (result.action == CaptureAction::copy)
        copyImage();
    else if (result.action == CaptureAction::share)
        share();
}

void AppController::presentCapture(const QUrl& url, std::shared_ptr<ShotDocument> document) {
    refresh(url);
    const std::optional<int> row = selectedRow();
    // The refreshed list may not have this file selected, in which case the full window is shown
    // and the document is not installed.
    if (row && *row < files.size() && files[*row] == url) {
        if (document) {
            // The document is already in memory, so a reading still under way must not compete
            // with it.
            cancelReading();
            canvas->setDocument(std::move(document));
            buttons();
        }
        showCompact();
        return;
    }
    showWindow();
}

// Returns whether the caller may delete the temporary file. That is true after a successful write
// and also when the user declines to choose a place, which gives up the shot.
bool AppController::rescueCapture(const QUrl& temporaryFile, const QString& message) {
    const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    const std::optional<QUrl> chosen =
        savePanel(window.get(),
                  QStringLiteral("Не удалось сохранить снимок в выбранной папке. ") + message +
                      QStringLiteral(" Выберите другое место для этого PNG."),
                  QStringLiteral("Снимок Ombrix.png"),
                  pictures.isEmpty() ? QUrl() : platform::fileUrl(pictures.first()));
    if (!chosen || chosen->isEmpty()) {
        setStatus(QStringLiteral("Сохранение отменено"));
        return true;
    }
    try {
        // A failed read and a failed write both end in the handler below, which keeps the grab and
        // shows it to the user.
        platform::writeFileAtomically(platform::localPath(*chosen),
                                      platform::readFile(platform::localPath(temporaryFile)));
    } catch (const Error&) {
        revealFile(keepTemporaryFile(temporaryFile));
        setStatus(QStringLiteral("Ошибка записи. В файловом менеджере открыта временная копия снимка."));
        return false;
    }
    setStatus(QStringLiteral("Снимок сохранён в ") + platform::localPath(*chosen));
    return true;
}

// The grab becomes the only copy of the shot: it takes a name that the clean-up at the next launch leaves
// alone. Where it cannot be renamed it stays as it is.
QUrl AppController::keepTemporaryFile(const QUrl& temporaryFile) {
    const QString path = platform::localPath(temporaryFile);
    // The prefix goes before the UUID, so the anchored pattern in removeLeftoverCaptures no longer
    // matches. The folder stays the same, so the rename never crosses file systems.
    const QString kept =
        QFileInfo(path).absolutePath() + QStringLiteral("/Снимок Ombrix ") + QFileInfo(path).fileName();
    return ::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) == 0
               ? platform::fileUrl(kept)
               : temporaryFile;
}

void AppController::removeLeftoverCaptures() {
    // Only the running instance captures, so at launch nothing in its captures folder is in use: a grab there
    // (named by its UUID) and a write's temporary were left by a capture that was killed.
    static const QRegularExpression grabName(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png$"));
    try {
        for (const platform::DirectoryEntry& entry : platform::contentsOfDirectory(temporaryDirectory)) {
            // An entry whose type is unknown counts as not regular and is left in place.
            if (entry.isRegularFile.value_or(false) && grabName.match(entry.name).hasMatch())
                QFile::remove(temporaryDirectory + u'/' + entry.name);
        }
    } catch (const Error&) {
        return; // no folder yet, nothing left
    }
    platform::removeStaleTemporaries(temporaryDirectory, 0);
}

// Blocks in the dialog's own event loop and returns nothing when the user cancels.
std::optional<QUrl> AppController::defaultSavePanel(QWidget* parent, const QString& message,
                                                    const QString& name, const QUrl& directory) {
    QFileDialog panel(parent);
    // Set before the other properties, as Qt expects of dialog options.
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setWindowModality(Qt::WindowModal);
    panel.setNameFilter(QStringLiteral("PNG (*.png)"));
    panel.setDefaultSuffix(QStringLiteral("png"));
    if (!directory.isEmpty())
        panel.setDirectory(platform::localPath(directory));
    panel.selectFile(name);
    addPanelMessage(panel, message);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    // Only a PNG may be written: another extension gets ".png" added, as the name filter promises.
    QString path = panel.selectedFiles().first();
    // "shot.jpg" becomes "shot.jpg.png", while "shot.PNG" stays as it is.
    if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        path += QStringLiteral(".png");
    return platform::fileUrl(path);
}

void AppController::defaultRevealFile(const QUrl& file) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems expects a list of URIs, not paths, so a space in the name travels as %20.
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    // Waits at most three seconds. A timeout also arrives as an error message, so it takes the
    // fallback below.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    // Without a file manager that selects items, the folder itself is opened.
    if (reply.type() != QDBusMessage::ReplyMessage)
        QDesktopServices::openUrl(platform::fileUrl(QFileInfo(platform::localPath(file)).absolutePath()));
}
