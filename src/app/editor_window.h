#pragma once

#include <QWidget>
#include <functional>

// The main window. Minimising hides it instead (the program lives in the status bar), and closing only
// hides it too.
class EditorWindow : public QWidget {
    Q_OBJECT

public:
    explicit EditorWindow(QWidget* parent = nullptr);

    // Hides the window in place of minimising it, unless a dialog is attached to it.
    void miniaturize();
    // A window-modal dialog of this window is open.
    bool hasSheet() const;
    // Visible on screen: shown and not minimised.
    bool isOnScreen() const { return isVisible() && !isMinimized(); }

    // Runs after the window hid itself in place of minimising.
    std::function<void()> onMinimize;

protected:
    void changeEvent(QEvent* event) override;
};
