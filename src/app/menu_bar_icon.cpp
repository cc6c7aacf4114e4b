#include "menu_bar_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr qreal side = 20;
constexpr qreal lineWidth = 1.5;

// Both strokes of the glyph with one colour and width: the frame, then the two corner marks.
void strokeGlyph(QPainter& painter, const QColor& colour, qreal width) {
    QPainterPath frame;
    frame.addRoundedRect(QRectF(1.75, 3.25, 16.5, 13.5), 2.25, 2.25);
    QPainterPath marks;
    marks.moveTo(5.75, 9.75);
    marks.lineTo(5.75, 6.75);
    marks.lineTo(8.75, 6.75);
    marks.moveTo(14.25, 10.25);
    marks.lineTo(14.25, 13.25);
    marks.lineTo(11.25, 13.25);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, width));
    painter.drawPath(frame);
    painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(marks);
    painter.restore();
}

QImage blank(qreal scale) {
    const int pixels = qRound(side * scale);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

bool menuBarIcon(QPainter& painter) {
    strokeGlyph(painter, Qt::black, lineWidth);
    return true;
}

QImage menuBarImage(qreal scale) {
    QImage image = blank(scale);
    QPainter painter(&image);
    menuBarIcon(painter);
    return image;
}

QIcon statusItemIcon(qreal scale) {
    QImage image = blank(scale);
    QPainter painter(&image);
    // Three quarters of a point of halo on each side: plain on a dark panel at one pixel per point, and the
    // marks still stand clear of the frame.
    strokeGlyph(painter, QColor(255, 255, 255, 235), lineWidth + 1.5);
    menuBarIcon(painter);
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}
