#pragma once

#include "platform/geometry.h"

#include <QColor>
#include <QList>
#include <QWidget>

// The capture overlay's dark, rounded bar: the main bar, the action bar and both popups. Its coordinates,
// like every view of the overlay, have the origin at the lower left, y up.
class CaptureToolbar : public QWidget {
    Q_OBJECT

public:
    explicit CaptureToolbar(QWidget* parent = nullptr);

    const QList<platform::Rect>& separators() const { return separatorRects; }
    // Rectangles in the bar's y-up coordinates, filled white at alpha 0.16; assigning redraws.
    void setSeparators(QList<platform::Rect> rects);

    // The light green of primary and selected buttons.
    static QColor accent();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<platform::Rect> separatorRects;
};
