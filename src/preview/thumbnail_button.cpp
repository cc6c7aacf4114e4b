/*
 * Fits an image into the button and paints it with rounded corners. Setting an image scales it
 * once to the screen's real pixels and keeps only that bitmap and the original size. Painting
 * works out the target rectangle again from that size, so the picture stays centred when the
 * button is resized.
 */
#include "thumbnail_button.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr qreal cornerRadius = 5;
}

ThumbnailButton::ThumbnailButton(QWidget* parent) : QAbstractButton(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setFocusPolicy(Qt::NoFocus);
}

// A null image has the key 0, the starting value of shownImage, so a fresh button given one
// returns early.
void ThumbnailButton::setImage(const QImage& image) {
    // Scaling a large shot costs far more than a redraw: the same bitmap given again is not scaled again.
    if (image.cacheKey() == shownImage)
        return;
    shownImage = image.cacheKey();
    // Must be stored before imageRect() is called, which reads it.
    imageSize = image.size();
    scaled = {};
    const QRect target = imageRect();
    if (!target.isEmpty()) {
        const qreal ratio = devicePixelRatioF();
        // The target already has the image's proportions; ignoring them here gives exactly its
        // size, without a second rounding.
        scaled = QPixmap::fromImage(image.scaled((QSizeF(target.size()) * ratio).toSize(),
                                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        scaled.setDevicePixelRatio(ratio);
    }
    update();
}

QRect ThumbnailButton::imageRect() const {
    if (imageSize.isEmpty())
        return {};
    // A 400×200 image in a 100×100 button becomes 100×50, placed at (0, 25).
    const QSize fitted = imageSize.scaled(size(), Qt::KeepAspectRatio);
    return {QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

void ThumbnailButton::paintEvent(QPaintEvent*) {
    const QRect target = imageRect();
    if (target.isEmpty() || scaled.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(target), cornerRadius, cornerRadius);
    painter.setClipPath(rounded);
    painter.drawPixmap(target, scaled);
    // A pressed thumbnail darkens, as a pressed borderless button does.
    if (isDown())
        painter.fillRect(target, QColor(0, 0, 0, 60));
}
