#pragma once

#include "geometry.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <memory>
#include <vector>

namespace platform {

class DisplayCover;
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
    // Before `window`, a panel over `display` that has no background of its own, is shown for a new capture:
    // checks that the display server can draw the panel's first frame (`dimShown`) and, unless the panel is
    // see-through, keeps what the display shows now on the server, where `snapshot` of that display then
    // reads it, once, also after the panel covers the display. False where it cannot; nothing is kept then.
    virtual bool cover(const Display& display, WId window, bool seeThrough);
    // Right behind the map request of a panel that `cover` readied: the display server dims what the panel
    // shows, the screen under it, by `dim` (a see-through panel's pixels become `dim`), so that the overlay
    // is on the screen before this program has painted it. The program's first paint then draws the same.
    virtual void dimShown(WId window, QColor dim, bool seeThrough);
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
    bool cover(const Display& display, WId window, bool seeThrough) override;
    void dimShown(WId window, QColor dim, bool seeThrough) override;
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
    std::unique_ptr<DisplayCover> serverCover;
    // The pixmaps `cover` copies a display into on the server, by the display's device frame. One that
    // `snapshot` has read is kept, as the shared-memory segments are, until the capture memory is released:
    // a fresh display-sized pixmap costs the server more than its copy.
    struct HeldPicture {
        QRect device;
        unsigned pixmap = 0;
        bool read = false;
    };
    mutable std::vector<HeldPicture> heldPictures;
    // _NET_WM_CM_S0, asked for once.
    mutable unsigned compositingSelection = 0;
};

} // namespace platform
