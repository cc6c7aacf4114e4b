#pragma once

#include "platform/displays.h"
#include "platform/geometry.h"

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QSize>
#include <QUrl>
#include <chrono>
#include <memory>
#include <qcoro/qcorotask.h>

namespace capture {

// One picture of the whole desktop, taken when a capture starts where the screen cannot be read once the
// overlay is up (a Wayland session). It stands in for the displays: each overlay shows its display's part
// of the picture, and the shot is cut from the picture at the picture's own resolution.
class DesktopPicture : public platform::Displays {
    Q_OBJECT

public:
    DesktopPicture(std::shared_ptr<platform::Displays> screens, QImage picture);

    // The displays as they are, each placed where it lies in the picture: its device frame in the picture's
    // pixels (top left origin, y down) and its scale in picture pixels per point.
    QList<platform::Display> displays() const override;
    platform::Point pointerLocation() const override;
    // The overlay must show the picture: what lies below it is not what is cut.
    bool isCompositing() const override { return false; }
    // The display's part of the picture at the display's own resolution.
    QImage snapshot(const platform::Display& display) const override;

    // Writes the rectangle of the picture as PNG into the file, as the screen-capture tool does: `rect` is in
    // picture pixels relative to the primary display's device frame, as the session computes it.
    QCoro::Task<> grab(platform::Rect rect, QUrl file) const;

    // Where displays with these frames (global points, y up) lie in a picture of the whole desktop of this
    // size: the picture spans the bounding box of all frames, each axis at its own scale.
    static QList<platform::Rect> pictureFrames(const QList<platform::Rect>& frames, QSize picture);

private:
    std::shared_ptr<platform::Displays> screens;
    QImage picture;
};

// The whole desktop through the desktop portal's Screenshot, non-interactive: the picture it saved, read
// safely, and the file removed if the portal left it in the user's Pictures folder. Fails with an
// OmbrixError telling why: no portal, the user cancelled, the system refused, no answer in time.
QCoro::Task<QImage> takeDesktopPicture(QDBusConnection bus, std::chrono::milliseconds timeout);

} // namespace capture
