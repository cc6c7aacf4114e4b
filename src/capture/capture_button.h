#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QImage>
#include <QSizeF>
#include <QString>

// A button of the capture overlay's bars: a glyph (one of the program's own symbols, see glyphs.h) and an
// optional label, drawn in the bar's own dark style in every state.
class CaptureButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit CaptureButton(QWidget* parent = nullptr);

    // The symbol shown, by name ("pencil", "arrow.up.right", …); empty for none.
    QString symbol() const { return symbolName; }
    void setSymbol(const QString& name);
    // A drawn picture shown in place of a symbol (the ink chips, the weight samples), in its own colours
    // and at its device-independent size; a null image for none. Setting one clears the other.
    QImage image() const { return picture; }
    void setImage(const QImage& image);

    bool primary() const { return isPrimary; }
    void setPrimary(bool value);
    // The current choice; also sets the accessible value to "Выбран" or to the empty text.
    bool selected() const { return isSelected; }
    void setSelected(bool value);
    bool showsLabel() const { return labelShown; }
    void setShowsLabel(bool value);
    bool hovered() const { return isHovered; }
    // What assistive technology reads as the button's value; null until `selected` is first assigned.
    QString accessibilityValue() const { return accessibleValue; }

    // The width the bar layout gives the button.
    double preferredWidth(bool withLabel) const;

    static constexpr double glyphPointSize = 15;
    static constexpr double labelGap = 8;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Assigns a drawing flag, asking for a redraw only when it changes.
    void redrawOnChange(bool& field, bool value);
    void setHovered(bool value);
    // Sets `hovered` from where the pointer is now, for changes that bring no enter or leave event.
    void refreshHover();
    // The glyph's or picture's size in points; empty when the button shows neither.
    QSizeF imageSize() const;
    QFont labelFont() const;

    QString symbolName;
    QImage picture;
    QString accessibleValue;
    bool isPrimary = false;
    bool isSelected = false;
    bool labelShown = true;
    bool isHovered = false;
};
