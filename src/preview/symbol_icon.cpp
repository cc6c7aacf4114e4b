/*
 * Draws an icon from a platform glyph whenever it is asked for, instead of keeping bitmaps. Direct
 * painting and pixmap requests end in the same paint call, so both take their colour from the
 * application palette of that moment.
 */
#include "symbol_icon.h"

#include "platform/system_symbols.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>

namespace {

class SymbolEngine : public QIconEngine {
public:
    explicit SymbolEngine(Symbol symbol) : symbol(symbol) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const QPalette palette = QApplication::palette();
        const QColor colour = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                            QPalette::ButtonText);
        platform::drawGlyph(
            *painter, symbol == Symbol::docOnDoc ? QStringLiteral("doc.on.doc") : QStringLiteral("link"),
            rect, colour);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // A 16×16 size at scale 2 makes a bitmap of 32×32 pixels. With the ratio set, the painter
        // still counts in 16×16 units, so paint gets the unscaled rectangle.
        QPixmap pixmap(size * scale);
        // A new pixmap has undefined content until it is filled.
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
    // QIcon takes ownership of the engine.
    return QIcon(new SymbolEngine(symbol));
}
