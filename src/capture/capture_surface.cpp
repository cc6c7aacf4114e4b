#include "capture_surface.h"

#include "capture_button.h"
#include "capture_geometry.h"
#include "capture_session.h"
#include "capture_toolbar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

using platform::Point;
using platform::Rect;

namespace {

// Control stands for the command key here; Shift, Alt and Meta must be up. Keypad and group-switch flags do
// not count, and caps lock is no modifier at all.
bool commandAlone(const QKeyEvent* event) {
    const Qt::KeyboardModifiers tested =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    return (event->modifiers() & tested) == Qt::ControlModifier;
}

// The key's letter, lower-cased, whatever the modifiers.
QChar letter(const QKeyEvent* event) {
    const int key = event->key();
    if (key <= 0 || key > 0xFFFF)
        return {};
    return QChar(char16_t(key)).toLower();
}

} // namespace

CaptureSurface::CaptureSurface(QSize size, CaptureSession* session, QWidget* parent)
    : QWidget(parent), canvas(new Canvas(this)), tools(new CaptureToolbar(this)),
      actions(new CaptureToolbar(this)), colors(new CaptureToolbar(this)),
      thickness(new CaptureToolbar(this)),
      // Added to the main bar by buildBars, in the bar's order.
      undo(new CaptureButton), colorButton(new CaptureButton), weightButton(new CaptureButton),
      session(session) {
    resize(size);
    // Every pixel is painted below, so nothing under the surface needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    canvas->fillsSelection = true;
    canvas->hide();
    canvas->changed = [self = QPointer(this)](const QString& message) {
        if (self)
            self->canvasChanged(message);
    };
    for (CaptureToolbar* bar : {tools, actions, colors, thickness}) {
        bar->setCursor(Qt::ArrowCursor);
        bar->hide();
    }
    buildBars();
    // Every capture starts with the arrow.
    setTool(Tool::arrow);
}

void CaptureSurface::setSession(CaptureSession* newSession) {
    session = newSession;
    // Whether sharing is offered is the session's to say.
    if (auto* share = actions->findChild<CaptureButton*>(QStringLiteral("share")))
        share->setEnabled(session && session->canShare);
}

void CaptureSurface::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const qreal ratio = devicePixelRatioF();
    // What the backdrop does not cover is see-through (black where nothing blends windows); a full-screen
    // fill that the backdrop then overwrites would only cost time.
    const QRegion uncovered =
        QRegion(event->rect()) - QRect(0, 0, int(backdrop.width() / ratio), int(backdrop.height() / ratio));
    for (const QRect& r : uncovered)
        painter.fillRect(r, Qt::transparent);
    // Everything below is laid out in device pixels: the backdrop is the display's own pixels, shown one to
    // one, and the frame follows the pixels the grab will take, so nothing is resampled or blurred at any
    // scale.
    painter.scale(1 / ratio, 1 / ratio);
    if (!backdrop.isNull())
        painter.drawImage(QPointF(0, 0), backdrop);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    const Rect pixels = capture::devicePixels(selectionRect, height(), ratio);
    const QRectF selected(pixels.minX(), pixels.minY(), pixels.width(), pixels.height());
    QPainterPath dim;
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(QRectF(QPointF(0, 0), QSizeF(size()) * ratio));
    if (!selectionRect.isEmpty())
        dim.addRect(selected);
    painter.fillPath(dim, dimming());

    if (!selectionRect.isEmpty()) {
        // A one-point line just outside the selection, in whole device pixels.
        const qreal line = std::max<qreal>(1, std::round(ratio));
        QPainterPath frame;
        frame.setFillRule(Qt::OddEvenFill);
        frame.addRect(selected.adjusted(-line, -line, line, line));
        frame.addRect(selected);
        painter.fillPath(frame, Qt::white);
    }
}

void CaptureSurface::setBackdrop(QImage image) {
    backdrop = std::move(image);
    // Its pixels are drawn one to one, whatever scale the grab noted on it.
    backdrop.setDevicePixelRatio(1);
    update();
}

void CaptureSurface::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || (session && session->active()))
        return;
    window()->raise();
    window()->activateWindow();
    setFocus(Qt::MouseFocusReason);
    dragStart = point(event->position());
    selectionRect = {};
    update();
}

void CaptureSurface::mouseMoveEvent(QMouseEvent* event) {
    if (!dragStart)
        return;
    selectionRect = capture::candidateRect(*dragStart, point(event->position()), bounds());
    update();
}

void CaptureSurface::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragStart)
        return;
    selectionRect = capture::candidateRect(*dragStart, point(event->position()), bounds());
    dragStart.reset();
    update();
    if (capture::isSelection(selectionRect)) {
        if (session)
            session->select(this, selectionRect);
        return;
    }
    selectionRect = {};
    update();
}

bool CaptureSurface::handleKey(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        if (!colors->isHidden() || !thickness->isHidden())
            showPopup(nullptr);
        else if (session)
            session->end(CaptureResult::cancelled());
        return true;
    }
    if (!isEditing() && !shotComing)
        return false;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        saveShot();
        return true;
    }
    if (!commandAlone(event))
        return false;
    const QChar c = letter(event);
    if (c == u'c' || c == u'с') {
        copyShot();
        return true;
    }
    if (c == u's' || c == u'ы') {
        saveShot();
        return true;
    }
    if (c == u'z' || c == u'я') {
        undoMark();
        return true;
    }
    return false;
}

void CaptureSurface::dismissPopup(Point windowPoint) {
    const bool colorsOpen = !colors->isHidden();
    CaptureToolbar* popup = colorsOpen ? colors : thickness;
    CaptureButton* anchor = colorsOpen ? colorButton : weightButton;
    if (popup->isHidden())
        return;
    const QPoint qtPoint = platform::toQt(windowPoint, window()->height()).toPoint();
    if (popup->rect().contains(popup->mapFrom(window(), qtPoint)) ||
        anchor->rect().contains(anchor->mapFrom(window(), qtPoint)))
        return;
    showPopup(nullptr);
}

void CaptureSurface::reset() {
    canvas->finishText(false);
    canvas->setDocument(nullptr);
    canvas->hide();
    showPopup(nullptr);
    tools->hide();
    actions->hide();
    selectionRect = {};
    dragStart.reset();
    shotComing = false;
    waitingAction.reset();
    update();
}

void CaptureSurface::reselect() {
    if (!session)
        return;
    if (CaptureSurface* active = session->active())
        active->reset();
    session->clearActive();
}
