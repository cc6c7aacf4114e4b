#pragma once

#include "geometry.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QScreen>

namespace platform {

// One display in global coordinates: origin at the lower left of the primary display, y up, in points.
struct Display {
    Rect frame;
    Rect visibleFrame;
    QPointer<QScreen> screen;
};

// The display list, the pointer and display changes, as the capture and the quick preview need them.
class Displays : public QObject {
    Q_OBJECT

public:
    // In the system's order; the first is the primary display. Empty when there is none.
    virtual QList<Display> displays() const = 0;
    virtual Point pointerLocation() const = 0;
    // Whether translucent windows are blended with what lies below them (a compositing manager runs).
    virtual bool isCompositing() const { return true; }
    // What the display shows now.
    virtual QImage snapshot(const Display& display) const;

signals:
    // A display was added or removed, or one changed its geometry.
    void changed();
};

// The displays Qt knows.
class ScreenDisplays : public Displays {
    Q_OBJECT

public:
    ScreenDisplays();

    QList<Display> displays() const override;
    Point pointerLocation() const override;
    bool isCompositing() const override;

    // Qt's global, top-left coordinates to ours, given the primary screen's geometry, and back.
    static Point toGlobal(QPointF qtPoint, const QRect& primaryGeometry);
    static Rect toGlobal(const QRectF& qtRect, const QRect& primaryGeometry);
    static QRectF toQtGlobal(const Rect& rect, const QRect& primaryGeometry);

private:
    void watch(QScreen* screen);
};

} // namespace platform
