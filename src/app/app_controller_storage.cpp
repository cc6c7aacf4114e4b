#include "app_controller.h"

void AppController::chooseStorage() {
    if (captureInProgress || choosingStorage)
        return;
    // The choice itself is not offered yet: the window comes forward and a capture that was owed is dropped,
    // as when the choice is cancelled.
    captureRequested = false;
    showWindow();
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
