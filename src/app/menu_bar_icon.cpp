#include "menu_bar_icon.h"

#include "build_config.h"

#include <QIconEngine>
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

// One drawn image under a theme name: a StatusNotifierItem host that has the name in its icon theme draws
// that sharply at its own size, an X11 tray gets the image. The image is never scaled up.
class NamedImageEngine : public QIconEngine {
public:
    NamedImageEngine(QString name, QPixmap image) : name(std::move(name)), image(std::move(image)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const QPixmap shown = pixmap(rect.size() * painter->device()->devicePixelRatio(), mode, state);
        painter->drawPixmap(rect.topLeft(), shown);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        if (image.width() <= size.width() && image.height() <= size.height())
            return image;
        return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        return image.size().boundedTo(size);
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {image.size()}; }
    QString iconName() override { return name; }
    QString key() const override { return QStringLiteral("NamedImageEngine"); }
    QIconEngine* clone() const override { return new NamedImageEngine(name, image); }

private:
    QString name;
    QPixmap image;
};

} // namespace

QString statusItemIconName() {
    return QString::fromUtf8(buildconfig::bundleIdentifier) + QStringLiteral("-symbolic");
}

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
    return QIcon(new NamedImageEngine(statusItemIconName(), QPixmap::fromImage(image)));
}
