#pragma once

#include "geometry.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <memory>

namespace platform {

class SharedMemoryGrab;

// One display in global coordinates: origin at the lower left of the primary display, y up, in points.
struct Display {
    Rect frame;
    Rect visibleFrame;
    QPointer<QScreen> screen;
    // Where its pixels lie on the root window: device pixels, origin at the root's top left, y down, as the
    // X server counts them; and how many device pixels make one point on this display.
    Rect deviceFrame = {};
    double devicePixelRatio = 1;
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
    // Returns once the display server has carried out what this program has sent it, the last frame drawn
    // included.
    virtual void sync() const {}
    // Lets go of what is kept between captures to make the next one quick.
    virtual void releaseCaptureMemory() {}

signals:
    // A display was added or removed, moved, resized or scaled. Its usable area and which display is the
    // primary one are no such change.
    void changed();
};

// The displays Qt knows.
class ScreenDisplays : public Displays {
    Q_OBJECT

public:
    ScreenDisplays();
    ~ScreenDisplays() override;

    QList<Display> displays() const override;
    Point pointerLocation() const override;
    bool isCompositing() const override;
    void sync() const override;
    // Read through the X server's shared memory where it has it: several times faster than Qt's grab.
    QImage snapshot(const Display& display) const override;
    void releaseCaptureMemory() override;

    // Qt's global, top-left coordinates to ours, given the primary screen's geometry, and back.
    static Point toGlobal(QPointF qtPoint, const QRect& primaryGeometry);
    static Rect toGlobal(const QRectF& qtRect, const QRect& primaryGeometry);
    static QRectF toQtGlobal(const Rect& rect, const QRect& primaryGeometry);

private:
    // What makes two display configurations the same, in the root window's own coordinates, so that a new
    // primary display alone changes nothing.
    struct Layout {
        QString name;
        QRect geometry;
        QRect deviceGeometry;
        double devicePixelRatio = 1;
        friend bool operator==(const Layout&, const Layout&) = default;
    };
    // Without `leaving`, which Qt may still list while it goes.
    static QList<Layout> currentLayout(const QScreen* leaving = nullptr);
    void watch(QScreen* screen);
    // Tells of a change once the layout differs from the last one told.
    void compareLayout();

    QList<Layout> shownLayout;
    std::unique_ptr<SharedMemoryGrab> sharedGrab;
    // _NET_WM_CM_S0, asked for once.
    mutable unsigned compositingSelection = 0;
};

} // namespace platform
