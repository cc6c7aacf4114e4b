/*
 * Runs the choice of where new shots are saved, from the question through an optional cloud folder
 * panel to one of three endings: chosen, failed or dropped. The dialogs are asynchronous, so
 * choosingStorage stays set across them, and each ending has to clear it or the question could not
 * be asked again. The endings also settle two things left waiting: a window that was opened just
 * for the question, and a capture that was requested meanwhile. The default alert and folder
 * dialogs are built at the end.
 */
#include "annotation/canvas.h"
#include "app_controller.h"
#include "editor_window.h"
#include "panel_message.h"
#include "platform/files.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

void AppController::chooseStorage() {
    if (choosingStorage || captureInProgress)
        return;
    // Read before showWindow(), which would otherwise make the window look as if it had been open
    // all along.
    openedForStorageChoice = !window->isOnScreen();
    choosingStorage = true;
    showWindow();

    const platform::CloudNames cloud = storage->cloudNames();
    QStringList buttons{QStringLiteral("На этом компьютере"), cloud.name};
    // Cancel is offered only when a storage is already set up. It comes third, so it arrives as
    // 1002 and falls to the last branch of the handler, like a dialog closed without a choice.
    if (!storage->needsSetup())
        buttons << QStringLiteral("Отмена");
    QPointer<AppController> self(this);
    alertSheet(window.get(), QStringLiteral("Где сохранять новые снимки?"),
               QStringLiteral("На этом компьютере снимки сохраняются в «%1 → Скриншоты». ")
                       .arg(storage->picturesName()) +
                   QStringLiteral("Если выбрать ") + cloud.name +
                   QStringLiteral(", новые PNG появятся в папке Ombrix на ваших устройствах. Выбор можно "
                                  "изменить в меню Ombrix → Хранилище снимков."),
               buttons, [self](int response) {
                   if (!self)
                       return;
                   if (response == 1001) {
                       // The folder panel is attached only once the alert has closed.
                       QTimer::singleShot(0, self, &AppController::chooseCloudFolder);
                   } else if (response == 1000) {
                       try {
                           self->storage->selectLocal();
                       } catch (const Error& error) {
                           self->failStorageChoice(error.localizedDescription() +
                                                   QStringLiteral(" Повторите выбор в меню Ombrix."));
                           return;
                       }
                       self->didChooseStorage();
                   } else {
                       self->dropStorageChoice();
                   }
               });
}

void AppController::chooseCloudFolder() {
    QString message;
    try {
        // Tries the folder chosen earlier, then a root the storage suggests, and asks the user
        // only if neither is there. An Error from either attempt does not end the choice: its text
        // becomes the message of the folder panel.
        bool chosen = storage->resumeCloudFolder();
        if (!chosen) {
            if (const std::optional<QUrl> root = storage->suggestedCloudRoot()) {
                storage->selectCloud(*root);
                chosen = true;
            }
        }
        if (chosen) {
            didChooseStorage();
            return;
        }
        // No sync client here: the user shows us the folder theirs keeps in the cloud.
        message = QStringLiteral("Выберите папку, которую клиент синхронизации хранит в облаке. Ombrix "
                                 "сохранит снимки в подпапку Ombrix.");
    } catch (const Error& error) {
        message = error.localizedDescription() + QStringLiteral(" Выберите личную папку ") +
                  storage->cloudNames().in + u'.';
    }

    QPointer<AppController> self(this);
    folderSheet(window.get(), message, QStringLiteral("Выбрать"), [self](std::optional<QUrl> folder) {
        if (!self)
            return;
        if (!folder) {
            self->dropStorageChoice();
            return;
        }
        try {
            self->storage->selectCloud(*folder);
        } catch (const Error& error) {
            self->failStorageChoice(self->storage->cloudNames().name + QStringLiteral(" · ") +
                                    error.localizedDescription() +
                                    QStringLiteral(" Повторите выбор в меню Ombrix."));
            return;
        }
        self->didChooseStorage();
    });
}

// Drops everything that belonged to the former storage before listing the new one: the read in
// progress, the selection and the shown document. refreshingTable keeps the clearing of the
// selection from starting a load.
void AppController::didChooseStorage() {
    cancelReading();
    refreshingTable = true;
    table->clearSelection();
    table->setCurrentItem(nullptr);
    refreshingTable = false;
    canvas->setDocument(nullptr);
    buttons();
    setStatus(storage->location() == StorageLocation::iCloud
                  ? QStringLiteral("Новые снимки сохраняются ") + storage->cloudNames().in +
                        QStringLiteral(" → Ombrix")
                  : QStringLiteral("Новые снимки сохраняются на этом компьютере"));
    // Comes after the status above, so that an error in listing the new folder replaces that text
    // instead of being hidden by it.
    refresh(std::nullopt);
    choosingStorage = false;
    if (openedForStorageChoice)
        window->hide();
    openedForStorageChoice = false;
    // The flag is cleared before capture() is called, so one request leads to one capture.
    if (captureRequested) {
        captureRequested = false;
        capture();
    }
}

// Leaves the window as it is, so that the status can be read there, and gives up the waiting
// capture.
void AppController::failStorageChoice(const QString& status) {
    choosingStorage = false;
    captureRequested = false;
    setStatus(status);
}

// Ends the choice without a status: the window goes back to hidden if the question had opened it.
void AppController::dropStorageChoice() {
    choosingStorage = false;
    if (openedForStorageChoice)
        window->hide();
    openedForStorageChoice = false;
    captureRequested = false;
}

void AppController::openFolder() {
    QUrl folder;
    try {
        folder = storage->folder(true);
    } catch (const Error& error) {
        setStatus(error.localizedDescription());
        return;
    }
    openUrl(folder);
}

// Returns at once; the answer comes through completion as 1000 plus the index of the button, or 0
// if none of the added ones was clicked. With two titles, the second gives 1001.
void AppController::defaultAlertSheet(QWidget* window, const QString& message, const QString& informative,
                                      const QStringList& buttons, std::function<void(int)> completion) {
    auto* alert = new QMessageBox(window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Question);
    alert->setText(message);
    alert->setInformativeText(informative);
    QList<QAbstractButton*> added;
    for (const QString& title : buttons) {
        // One role for all keeps the buttons in the order given.
        added << alert->addButton(title, QMessageBox::ActionRole);
        if (title == QStringLiteral("Отмена"))
            alert->setEscapeButton(added.last());
    }
    if (!added.isEmpty())
        alert->setDefaultButton(qobject_cast<QPushButton*>(added.first()));
    QObject::connect(alert, &QMessageBox::finished, alert, [alert, added, completion] {
        const qsizetype index = added.indexOf(alert->clickedButton());
        completion(index >= 0 ? 1000 + int(index) : 0);
    });
    alert->open();
}

void AppController::defaultFolderSheet(QWidget* window, const QString& message, const QString& prompt,
                                       std::function<void(std::optional<QUrl>)> completion) {
    auto* panel = new QFileDialog(window);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // A native dialog would be drawn by the platform, outside the widget that is handed to
    // addPanelMessage.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setWindowModality(Qt::WindowModal);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setLabelText(QFileDialog::Accept, prompt);
    panel->setDirectory(QDir::homePath());
    addPanelMessage(*panel, message);
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, completion](int result) {
        const QStringList chosen = panel->selectedFiles();
        // The result is checked as well as the list, since a dialog that was cancelled can still
        // have a selection.
        if (result != QDialog::Accepted || chosen.isEmpty())
            completion(std::nullopt);
        else
            completion(platform::fileUrl(chosen.first()));
    });
    panel->open();
}
