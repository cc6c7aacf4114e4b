#pragma once

#include "platform/displays.h"

#include <QWidget>

class CaptureSession;
class CaptureSurface;

// The window over one display during a capture: borderless, transparent, above everything, able to take
// the keyboard, and seeing every press and key before normal dispatch so that its surface can close popups
// and take its shortcuts first.
class CapturePanel : public QWidget {
    Q_OBJECT

public:
    CapturePanel(const platform::Display& display, CaptureSession* session);
    ~CapturePanel() override;

    CaptureSurface* surface() const { return content; }
    const platform::Display& display() const { return shownDisplay; }

    void showOverlay();
    // Takes the keyboard.
    void makeKey();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    platform::Display shownDisplay;
    CaptureSurface* content = nullptr;
};
