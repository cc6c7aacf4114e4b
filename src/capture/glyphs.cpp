#include "capture/glyphs.h"

#include <QPainter>

namespace {

// A transparent image of `size` points at the given pixel density.
QImage blankImage(QSizeF size, qreal devicePixelRatio) {
    QImage image((size * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

QImage inkChip(Ink ink, qreal devicePixelRatio) {
    QImage image = blankImage({18, 18}, devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgbF(0.78f, 0.78f, 0.78f), 1));
    painter.setBrush(color(ink));
    painter.drawEllipse(QRectF(2, 2, 14, 14));
    return image;
}

QImage strokeSample(StrokeWeight weight, qreal devicePixelRatio) {
    QImage image = blankImage({20, 14}, devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        QPen(QColor::fromRgbF(0.94f, 0.94f, 0.94f), multiplier(weight) * 2.5, Qt::SolidLine, Qt::RoundCap));
    // The stroke lies on the image's middle line, the same in either vertical sense.
    painter.drawLine(QPointF(3, 7), QPointF(17, 7));
    return image;
}
