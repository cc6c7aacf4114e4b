#pragma once

#include "platform/displays.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

class CaptureSession;
class CaptureSurface;

// The window over one display during a capture: borderless, above everything, able to take the keyboard,
// and seeing every press and key before normal dispatch so that its surface can close popups and take its
// shortcuts first. It is see-through where a compositing manager blends windows; without one it is opaque,
// which spares clearing a full-screen buffer before every frame, and its surface shows the display's picture.
class CapturePanel : public QWidget {
    Q_OBJECT

public:
    CapturePanel(const platform::Display& display, CaptureSession* session, bool seeThrough = true);
    ~CapturePanel() override;

    CaptureSurface* surface() const { return content; }
    const platform::Display& display() const { return shownDisplay; }
    bool isSeeThrough() const { return seeThrough; }

    // A new surface replaces one that a capture has used, which goes with everything it held (selection,
    // marks, tool, label text, backdrop).
    void renew();
    // Serves the capture of `session`, on a fresh surface.
    void attach(CaptureSession* session, const platform::Display& display);
    // Lets go of the session when its capture has ended.
    void detach();

    void showOverlay();
    // Takes the keyboard.
    void makeKey();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeSurface(CaptureSession* session);

    platform::Display shownDisplay;
    bool seeThrough = true;
    CaptureSurface* content = nullptr;
    // Whether the surface has served a capture.
    bool used = false;
    // On Wayland: keeps the compositor composing the panel (see capture_panel.cpp); a child of its window.
    QPointer<QWindow> pin;
};
