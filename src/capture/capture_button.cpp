/*
 * Paints a button of the capture bars by hand and reports it to assistive technology. The setters
 * store what to show and request a repaint; painting then turns the stored flags and the live
 * enabled and down states into colours, and lays down background, glyph or picture, label and
 * focus ring in that order. Width measurement and painting share one font and one image size, so
 * they have to change together. Constructing the first button installs the factory through which
 * Qt obtains an accessible interface, which reads the button's state whenever it is asked.
 */
#include "capture/capture_button.h"

#include "capture/capture_toolbar.h"
#include "capture/glyphs.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCursor>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

// How a button looks in one state; an invalid colour draws nothing.
struct Look {
    QColor fill;
    QColor outline;
    QColor foreground;
};

QColor withAlpha(QColor colour, float alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

// Component-wise toward `target` by `fraction`.
QColor blended(const QColor& colour, const QColor& target, float fraction) {
    // A channel of 0.5 taken toward white by 0.2 becomes 0.6, and toward black by 0.17 becomes
    // 0.415.
    const auto mix = [fraction](float from, float to) { return from + (to - from) * fraction; };
    return QColor::fromRgbF(mix(colour.redF(), target.redF()), mix(colour.greenF(), target.greenF()),
                            mix(colour.blueF(), target.blueF()), colour.alphaF());
}

// Primary wins over selected, and pressed wins over hovered. A selected button has no separate
// pressed look: both pressed and hovered raise its fill from 0.16 to 0.28.
Look lookFor(bool primary, bool selected, bool enabled, bool pressed, bool hovered) {
    const QColor accent = CaptureToolbar::accent();
    // A disabled button is never pressed or hovered.
    pressed = pressed && enabled;
    const bool active = enabled && (pressed || hovered);
    if (primary) {
        const QColor fill = pressed  ? blended(accent, Qt::black, 0.17f)
                            : active ? blended(accent, Qt::white, 0.2f)
                                     : accent;
        return {fill, {}, QColor::fromRgbF(0.07f, 0.11f, 0.09f)};
    }
    if (selected)
        return {withAlpha(accent, active ? 0.28f : 0.16f), withAlpha(accent, 0.64f), accent};
    const QColor fill = pressed  ? withAlpha(Qt::white, 0.21f)
                        : active ? withAlpha(Qt::white, 0.12f)
                                 : QColor();
    return {fill, {}, withAlpha(Qt::white, enabled ? 0.94f : 0.34f)};
}

// Exposes the button as a pressable button whose value says whether it is the current choice. Qt's Linux
// bridge carries no text value, so the choice also goes out as what it does carry: the checked state and
// the description.
class CaptureButtonAccessible : public QAccessibleWidget {
public:
    explicit CaptureButtonAccessible(CaptureButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
        case QAccessible::Value:
        case QAccessible::Description:
            return button()->accessibilityValue();
        case QAccessible::Name: {
            // The tooltip names a glyph-only button when no label was set.
            for (const QString& name : {button()->accessibleName(), button()->text(), button()->toolTip()})
                if (!name.isEmpty())
                    return name;
            return {};
        }
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = button()->isDown();
        // Both bits follow the selection, so a button that is not the current choice is not
        // presented as checkable at all. setSelected announces the two bits together for the same
        // reason.
        state.checkable = state.checked = button()->selected();
        return state;
    }

    QStringList actionNames() const override {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }

    // A press goes through click(), so it reaches the same signal handlers as a mouse click. Names
    // other than the press action go to the base class.
    void doAction(const QString& name) override {
        if (name != pressAction())
            QAccessibleWidget::doAction(name);
        else if (button()->isEnabled())
            button()->click();
    }

private:
    CaptureButton* button() const { return static_cast<CaptureButton*>(widget()); }
};

// Qt offers class names to the installed factories; returning null for other classes leaves them
// to the remaining factories and Qt's own interfaces. The string has to match the class name in
// the meta-object, so renaming the class means changing it here too.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("CaptureButton") && object && object->isWidgetType())
        return new CaptureButtonAccessible(static_cast<CaptureButton*>(object));
    return nullptr;
}

} // namespace

CaptureButton::CaptureButton(QWidget* parent) : QAbstractButton(parent) {
    // A function-local static is initialised once, so later buttons do not install the factory
    // again. installFactory returns nothing, hence the comma expression that supplies the value.
    [[maybe_unused]] static const bool factoryInstalled =
        (QAccessible::installFactory(accessibleFactory), true);
    // Keyboard users reach the buttons with Tab; a click leaves the focus where it was, so it never
    // takes the keys away from a label being typed.
    setFocusPolicy(Qt::TabFocus);
}

void CaptureButton::setSymbol(const QString& name) {
    // The name alone is not enough: setImage leaves the name empty, so setting an empty symbol
    // while a picture is shown must still get through to remove the picture.
    if (symbolName == name && picture.isNull())
        return;
    symbolName = name;
    picture = {};
    update();
}

// The symbol is dropped even when the image is null, which leaves the button showing neither.
void CaptureButton::setImage(const QImage& image) {
    picture = image;
    symbolName.clear();
    update();
}

void CaptureButton::redrawOnChange(bool& field, bool value) {
    if (field == value)
        return;
    field = value;
    update();
}

void CaptureButton::setPrimary(bool value) {
    redrawOnChange(isPrimary, value);
}

void CaptureButton::setSelected(bool value) {
    // The value is set on every assignment, so an unselected button reads an empty value, never none.
    const QString text = value ? QStringLiteral("Выбран") : QStringLiteral("");
    // A null QString compares equal to an empty one, so the null test is what lets the first
    // assignment through. The new text is stored before the events go out, because a listener may
    // read the value back while handling them.
    if (accessibleValue.isNull() || accessibleValue != text) {
        accessibleValue = text;
        QAccessibleValueChangeEvent event(this, text);
        QAccessible::updateAccessibility(&event);
        QAccessibleEvent described(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
    }
    // Compared before the field is overwritten, while the state event waits until after it, so
    // that a listener asking for the state already gets the new one. The first assignment of false
    // sends the text events but no state event.
    const bool flipped = value != isSelected;
    redrawOnChange(isSelected, value);
    if (flipped) {
        QAccessible::State changed;
        changed.checkable = changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void CaptureButton::setShowsLabel(bool value) {
    redrawOnChange(labelShown, value);
}

QSizeF CaptureButton::imageSize() const {
    // A picture of 48 pixels at a device pixel ratio of 2 counts as 24 here, the same unit as the
    // widget's width.
    return picture.isNull() ? platform::glyphSize(symbolName) : picture.deviceIndependentSize();
}

QFont CaptureButton::labelFont() const {
    QFont labelFont = font();
    labelFont.setPixelSize(12);
    // The heavier weight makes a primary label wider, so a bar measured before setPrimary has to
    // be measured again.
    labelFont.setWeight(isPrimary ? QFont::DemiBold : QFont::Medium);
    return labelFont;
}

double CaptureButton::preferredWidth(bool withLabel) const {
    const QSizeF image = imageSize();
    const double glyphWidth = image.isEmpty() ? 0 : image.width();
    if (withLabel && !text().isEmpty()) {
        const double titleWidth = QFontMetricsF(labelFont()).horizontalAdvance(text());
        // With a glyph 16 wide and a title of 40.3, this gives 16 + 8 + 40.3 + 26 = 90.3, rounded
        // up to 91; a primary button gets 97. Rounding up keeps the title from being cut.
        return std::ceil(glyphWidth + labelGap + titleWidth + (isPrimary ? 32 : 26));
    }
    return image.isEmpty() ? 34 : std::max(34.0, std::ceil(glyphWidth + 18));
}

void CaptureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Look look = lookFor(isPrimary, isSelected, isEnabled(), isDown(), isHovered);

    QPainterPath shape;
    // Inset by 1 because strokes are centred on the path: the focus ring, 2 wide, then reaches
    // exactly to the widget's edge without being clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    if (look.fill.isValid())
        painter.fillPath(shape, look.fill);
    if (look.outline.isValid())
        painter.strokePath(shape, QPen(look.outline, 1));

    const QSizeF image = imageSize();
    if (!image.isEmpty()) {
        const QString label = labelShown ? text() : QString();
        const QFont font = labelFont();
        const QFontMetricsF metrics(font);
        const double labelWidth = label.isEmpty() ? 0 : metrics.horizontalAdvance(label);
        const double gap = label.isEmpty() ? 0 : labelGap;
        // Glyph, gap and label are centred as one block. In a button 100 wide with a glyph of 16
        // and a label of 40, x is (100 - 64) / 2 = 18 and the label starts at 42.
        const double x = (width() - (labelWidth + image.width() + gap)) / 2;
        const QRectF glyphBox(x, (height() - image.height()) / 2, image.width(), image.height());

        // Opacity also fades a picture, which ignores the foreground colour. It is restored before
        // the label, which is drawn with the foreground's own alpha.
        painter.setOpacity(isEnabled() ? 1 : 0.42);
        if (picture.isNull())
            platform::drawGlyph(painter, symbolName, glyphBox, look.foreground);
        else
            painter.drawImage(glyphBox, picture);
        painter.setOpacity(1);

        if (!label.isEmpty()) {
            painter.setFont(font);
            painter.setPen(look.foreground);
            const QRectF labelBox(glyphBox.right() + gap, (height() - metrics.height()) / 2, labelWidth,
                                  metrics.height());
            painter.drawText(labelBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, label);
        }
    }

    // Drawn last so that neither the fill nor the outline covers the ring.
    if (hasFocus()) {
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.8f);
        painter.strokePath(shape, QPen(ring, 2));
    }
}

void CaptureButton::setHovered(bool value) {
    redrawOnChange(isHovered, value);
}

void CaptureButton::refreshHover() {
    // A hidden button counts as not hovered, wherever the pointer is.
    setHovered(isVisible() && rect().contains(mapFromGlobal(QCursor::pos())));
}

void CaptureButton::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void CaptureButton::leaveEvent(QEvent* event) {
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

void CaptureButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange)
        refreshHover();
    QAbstractButton::changeEvent(event);
}

void CaptureButton::showEvent(QShowEvent* event) {
    refreshHover();
    QAbstractButton::showEvent(event);
}

void CaptureButton::resizeEvent(QResizeEvent* event) {
    refreshHover();
    QAbstractButton::resizeEvent(event);
}
