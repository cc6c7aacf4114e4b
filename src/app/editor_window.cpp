#include "editor_window.h"

#include <QDialog>
#include <QEvent>
#include <QTimer>

EditorWindow::EditorWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}

bool EditorWindow::hasSheet() const {
    const auto dialogs = findChildren<QDialog*>(Qt::FindDirectChildrenOnly);
    for (const QDialog* dialog : dialogs) {
        if (dialog->isVisible() && dialog->windowModality() != Qt::NonModal)
            return true;
    }
    return false;
}

void EditorWindow::miniaturize() {
    if (hasSheet())
        return;
    hide();
    if (onMinimize)
        onMinimize();
}

void EditorWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    // The window manager has already iconified the window; undo that, then hide or stay as asked. Done
    // after the event so the state change is not fought inside its own notification.
    QTimer::singleShot(0, this, [this] {
        if (!isMinimized())
            return;
        setWindowState(windowState() & ~Qt::WindowMinimized);
        miniaturize();
    });
}
