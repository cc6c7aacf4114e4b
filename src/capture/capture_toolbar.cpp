#include "capture/capture_toolbar.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace {

QColor background() {
    return QColor::fromRgbF(0.067f, 0.082f, 0.13f);
}

constexpr qreal cornerRadius = 11;

// A dark palette, so any standard control placed on a bar reads light on dark.
QPalette darkPalette(QPalette palette) {
    const QColor light = QColor::fromRgbF(1, 1, 1, 0.94f);
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, background());
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, light);
    return palette;
}

} // namespace

CaptureToolbar::CaptureToolbar(QWidget* parent) : QWidget(parent) {
    setPalette(darkPalette(palette()));
    // The shadow falls outside the bar's own rectangle, which a widget cannot paint; an effect draws it
    // into the parent beneath the bar.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.4f));
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 2);
    setGraphicsEffect(shadow);
}

QColor CaptureToolbar::accent() {
    return QColor::fromRgbF(0.75f, 0.97f, 0.45f);
}

void CaptureToolbar::setSeparators(QList<platform::Rect> rects) {
    if (separatorRects == rects)
        return;
    separatorRects = std::move(rects);
    update();
}

void CaptureToolbar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath shape;
    shape.addRoundedRect(bounds, cornerRadius, cornerRadius);
    painter.fillPath(shape, background());

    for (const platform::Rect& separator : separatorRects)
        painter.fillRect(platform::toQt(separator, height()), QColor::fromRgbF(1, 1, 1, 0.16f));

    // The border lies inside the bounds, over the separators.
    QPainterPath border;
    border.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    painter.strokePath(border, QPen(QColor::fromRgbF(1, 1, 1, 0.24f), 1));
}
