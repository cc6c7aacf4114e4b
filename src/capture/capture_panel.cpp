#include "capture_panel.h"

#include "capture_surface.h"
#include "platform/window_roles.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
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

// One transparent pixel in the panel's corner that takes no input, as a surface of its own. A wlroots
// compositor (sway 1.7) hands a lone full-screen surface's buffer straight to the output, and the frames it
// then composes for a screen copy (a screenshot, a shared screen) start from a stale picture: an output
// without the pointer showed the undimmed desktop there until the pointer came. With a second surface the
// panel is composed like any window.
class CompositionPin : public QRasterWindow {
public:
    explicit CompositionPin(QWindow* panel) : QRasterWindow(panel) {
        QSurfaceFormat format;
        format.setAlphaBufferSize(8);
        setFormat(format);
        setFlags(Qt::SubWindow | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
        setGeometry(0, 0, 1, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(0, 0, width(), height()), Qt::transparent);
    }
};

} // namespace

CapturePanel::CapturePanel(const platform::Display& display, CaptureSession* session, bool seeThrough)
    : QWidget(nullptr, panelFlags()), shownDisplay(display), seeThrough(seeThrough) {
    if (seeThrough)
        setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setWindowTitle(QStringLiteral("Ombrix"));
    const QRect geometry = display.screen
                               ? display.screen->geometry()
                               : QRect(0, 0, int(display.frame.width()), int(display.frame.height()));
    if (display.screen)
        setScreen(display.screen);
    setGeometry(geometry);
    makeSurface(session);
    qApp->installEventFilter(this);
}

void CapturePanel::makeSurface(CaptureSession* session) {
    content = new CaptureSurface(size(), session, this);
    content->setGeometry(0, 0, width(), height());
}

void CapturePanel::renew() {
    if (!used)
        return;
    CaptureSurface* old = content;
    // Its images go now; the widget itself once control has left whatever handler of it ended the capture.
    old->reset();
    old->setBackdrop(QImage());
    old->hide();
    old->deleteLater();
    makeSurface(nullptr);
    used = false;
}

void CapturePanel::attach(CaptureSession* session, const platform::Display& display) {
    renew();
    shownDisplay = display;
    content->setSession(session);
    used = true;
}

void CapturePanel::detach() {
    content->setSession(nullptr);
}

CapturePanel::~CapturePanel() {
    qApp->removeEventFilter(this);
}

void CapturePanel::showOverlay() {
    if (onWayland()) {
        const bool wasShown = isVisible();
        if (shownDisplay.screen)
            setScreen(shownDisplay.screen);
        showFullScreen();
        // Hiding took the panel's surface away, and the pin's with it: each showing gets a new one.
        if (!wasShown || !pin) {
            delete pin;
            pin = new CompositionPin(windowHandle());
            pin->show();
        }
    } else {
        show();
    }
    raise();
}

void CapturePanel::makeKey() {
    showOverlay();
    // The display server may draw the panel before this program has painted it: keys typed on what the
    // user sees must reach it.
    platform::takeKeyboard(windowHandle());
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
