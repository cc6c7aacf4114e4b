#include "capture_panel.h"

#include "capture_surface.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTextEdit>

namespace {

// A Wayland compositor places its windows itself: the panel covers its display as a full-screen window
// there. Elsewhere it is placed over the display past the window manager.
bool onWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

Qt::WindowFlags panelFlags() {
    const Qt::WindowFlags flags =
        Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    return onWayland() ? flags : flags | Qt::X11BypassWindowManagerHint;
}

} // namespace

CapturePanel::CapturePanel(const platform::Display& display, CaptureSession* session)
    : QWidget(nullptr, panelFlags()), shownDisplay(display) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setWindowTitle(QStringLiteral("Ombrix"));
    const QRect geometry = display.screen
                               ? display.screen->geometry()
                               : QRect(0, 0, int(display.frame.width()), int(display.frame.height()));
    if (display.screen)
        setScreen(display.screen);
    setGeometry(geometry);
    content = new CaptureSurface(geometry.size(), session, this);
    content->setGeometry(0, 0, geometry.width(), geometry.height());
    qApp->installEventFilter(this);
}

CapturePanel::~CapturePanel() {
    qApp->removeEventFilter(this);
}

void CapturePanel::showOverlay() {
    if (onWayland()) {
        if (shownDisplay.screen)
            setScreen(shownDisplay.screen);
        showFullScreen();
    } else {
        show();
    }
    raise();
}

void CapturePanel::makeKey() {
    showOverlay();
    activateWindow();
    content->setFocus(Qt::ActiveWindowFocusReason);
}

bool CapturePanel::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return false;
    if (type == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            const QPointF inWindow = widget->mapTo(this, mouse->position());
            content->dismissPopup(platform::fromQt(inWindow, height()));
        }
        return false;
    }
    // A focused text field keeps every key, Escape and the shortcuts included.
    QWidget* focus = QApplication::focusWidget();
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus))
        return false;
    // Each key press reaches the filter once per widget it travels through; the first one decides.
    if (widget != focus && focus && focus->window() == this)
        return false;
    return content->handleKey(static_cast<QKeyEvent*>(event));
}
