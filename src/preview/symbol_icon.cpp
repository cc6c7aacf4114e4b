#include "symbol_icon.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace {

// Drawn in a 16 × 16 box, y down, and scaled to the requested rectangle.
constexpr qreal box = 16;

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void drawDocOnDoc(QPainter& painter) {
    const QPainterPath front = roundedRect({2.5, 4.5, 8.5, 10.5}, 2);
    // The back sheet shows only where the front one, with a little air around it, does not cover it.
    QPainterPath outside;
    outside.addRect(0, 0, box, box);
    painter.save();
    painter.setClipPath(outside.subtracted(roundedRect({1, 3, 11.5, 13.5}, 3)));
    painter.drawPath(roundedRect({5.5, 1, 8.5, 10.5}, 2));
    painter.restore();
    painter.drawPath(front);
}

void drawLink(QPainter& painter) {
    // Two links along a line rising to the right, overlapping in the middle.
    painter.translate(box / 2, box / 2);
    painter.rotate(-45);
    painter.drawPath(roundedRect({-8, -2.6, 9.5, 5.2}, 2.6));
    painter.drawPath(roundedRect({-1.5, -2.6, 9.5, 5.2}, 2.6));
}

class SymbolEngine : public QIconEngine {
public:
    explicit SymbolEngine(Symbol symbol) : symbol(symbol) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const QPalette palette = QApplication::palette();
        const QColor colour = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                            QPalette::ButtonText);
        const qreal side = std::min(rect.width(), rect.height());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
        painter->scale(side / box, side / box);
        painter->setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        if (symbol == Symbol::docOnDoc)
            drawDocOnDoc(*painter);
        else
            drawLink(*painter);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap pixmap(size * scale);
        pixmap.fill(Qt::transparent);
        pixmap.setDevicePixelRatio(scale);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new SymbolEngine(symbol); }

private:
    Symbol symbol;
};

} // namespace

QIcon symbolIcon(Symbol symbol) {
    return QIcon(new SymbolEngine(symbol));
}
