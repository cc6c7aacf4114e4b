/*
 * Serves displays, backdrops and the final shot from one stored picture of the whole desktop.
 * takeDesktopPicture obtains that picture through the screenshot portal, and DesktopPicture then
 * wraps it together with the real screens. displays() gives each display its place in the picture,
 * as worked out by pictureFrames; snapshot and grab cut by those device frames, so a Display given
 * to snapshot should come from displays(). Pointer position and change notices are passed on from
 * the wrapped screens.
 */
#include "desktop_picture.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/png_codec.h"
#include "platform/portal_request.h"

#include <QFile>
#include <QScreen>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

using platform::Display;
using platform::Rect;

namespace capture {

namespace {

// A PNG no larger than the largest image the decoder accepts, stored without compression, plus its chunks.
constexpr qint64 maxPictureBytes = platform::png::decodeLimitBytes + (qint64(1) << 24);

OmbrixError pictureFailed() {
    return OmbrixError(QStringLiteral("Система не смогла сделать снимок экрана. Повторите захват."));
}

} // namespace

DesktopPicture::DesktopPicture(std::shared_ptr<platform::Displays> screens, QImage picture)
    : screens(std::move(screens)), picture(std::move(picture)) {
    // The parameter hides the member and has already been moved from, so `this->` is needed to
    // reach the live pointer.
    connect(this->screens.get(), &platform::Displays::changed, this, &platform::Displays::changed);
}

// Stretches the box around all frames over the picture and flips y, since frames are y-up and
// pixels run down. For frames (0, 0, 1920, 1080) and (1920, 0, 1280, 720) and a 6400 by 2160
// picture, both scales are 2 and the second frame becomes (3840, 720, 2560, 1440).
QList<Rect> DesktopPicture::pictureFrames(const QList<Rect>& frames, QSize size) {
    if (frames.isEmpty() || size.isEmpty())
        return {};
    double minX = frames.first().minX(), maxX = frames.first().maxX();
    double minY = frames.first().minY(), maxY = frames.first().maxY();
    for (const Rect& frame : frames) {
        minX = std::min(minX, frame.minX());
        maxX = std::max(maxX, frame.maxX());
        minY = std::min(minY, frame.minY());
        maxY = std::max(maxY, frame.maxY());
    }
    const Rect box(minX, minY, maxX - minX, maxY - minY);
    // A box without area would make the scales below divide by zero.
    if (box.isEmpty())
        return {};
    const double sx = size.width() / box.width();
    const double sy = size.height() / box.height();
    QList<Rect> result;
    for (const Rect& frame : frames) {
        // Whole pixels, edges rounded, so that neighbours share their border exactly.
        const double left = std::round((frame.minX() - box.minX()) * sx);
        const double right = std::round((frame.maxX() - box.minX()) * sx);
        const double top = std::round((box.maxY() - frame.maxY()) * sy);
        const double bottom = std::round((box.maxY() - frame.minY()) * sy);
        result.append(Rect(left, top, right - left, bottom - top));
    }
    return result;
}

QList<Display> DesktopPicture::displays() const {
    QList<Display> list = screens->displays();
    QList<Rect> frames;
    for (const Display& display : list)
        frames.append(display.frame);
    const QList<Rect> placed = pictureFrames(frames, picture.size());
    // pictureFrames returns one frame per display or none at all. With none, the displays keep the
    // device frames the screens reported.
    if (placed.size() != list.size())
        return list;
    for (qsizetype i = 0; i < list.size(); ++i) {
        list[i].deviceFrame = placed[i];
        // This is picture pixels per point, which can exceed the screen's own ratio: 2560 pixels
        // for 1280 points give 2 even on a screen of ratio 1. grab relies on that difference.
        list[i].devicePixelRatio = list[i].frame.width() > 0 ? placed[i].width() / list[i].frame.width() : 1;
    }
    return list;
}

platform::Point DesktopPicture::pointerLocation() const {
    return screens->pointerLocation();
}

QImage DesktopPicture::snapshot(const Display& display) const {
    const Rect& part = display.deviceFrame;
    QImage piece = picture.copy(int(part.minX()), int(part.minY()), int(part.width()), int(part.height()));
    // The overlay draws its backdrop one to one in its own device pixels.
    const double ratio = display.screen ? display.screen->devicePixelRatio() : 1;
    // In a picture of scale 2, a 1280 by 720 display of ratio 1 is cut as 2560 by 1440 and scaled
    // down to 1280 by 720.
    const QSize own(qRound(display.frame.width() * ratio), qRound(display.frame.height() * ratio));
    if (!piece.isNull() && piece.size() != own)
        piece = piece.scaled(own, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return piece;
}

QCoro::Task<> DesktopPicture::grab(Rect rect, QUrl file) const {
    const QList<Display> list = displays();
    if (list.isEmpty())
        throw pictureFailed();
    const Rect& primary = list.first().deviceFrame;
    // `rect` counts pixels from the first display's top left corner, so it can be negative on a
    // display to the left. With that corner at 1920, an x of -100 becomes 1820 in the picture.
    // Whatever falls outside the picture is cut off.
    const Rect inPicture = rect.offsetBy(primary.minX(), primary.minY())
                               .intersection(Rect(0, 0, picture.width(), picture.height()));
    if (inPicture.isEmpty())
        throw pictureFailed();
    QImage shot = picture.copy(int(inPicture.minX()), int(inPicture.minY()), int(inPicture.width()),
                               int(inPicture.height()));
    // The picture holds every display at the greatest scale among them. A shot framed on a display of a
    // smaller scale keeps that display's own pixels, as its backdrop showed them, not an enlargement.
    for (const Display& display : list) {
        // The display under the shot's centre decides the scale, even when the shot spans several.
        // If no display with a screen holds the centre, the shot keeps the picture's pixels.
        if (!display.screen || !display.deviceFrame.contains({inPicture.midX(), inPicture.midY()}))
            continue;
        const double own = display.screen->devicePixelRatio();
        if (own > 0 && own < display.devicePixelRatio) {
            // With an own ratio of 1 in a picture of scale 2 the factor is 0.5, so 300 by 200
            // pixels become 150 by 100. The lower bound of 1 keeps a very thin shot from rounding
            // to nothing.
            const double factor = own / display.devicePixelRatio;
            shot = shot.scaled(std::max(1, int(std::lround(shot.width() * factor))),
                               std::max(1, int(std::lround(shot.height() * factor))), Qt::IgnoreAspectRatio,
                               Qt::SmoothTransformation);
        }
        break;
    }
    const QByteArray png = platform::png::encode(shot.convertToFormat(QImage::Format_RGBA8888));
    // Checked before writing, so a failed encoding does not replace the target with an empty file.
    if (png.isEmpty())
        throw pictureFailed();
    platform::writeFileAtomically(platform::localPath(file), png);
    // Nothing is awaited here; this makes the function a coroutine, so the errors thrown above
    // reach whoever awaits the task.
    co_return;
}

QCoro::Task<QImage> takeDesktopPicture(QDBusConnection bus, std::chrono::milliseconds timeout) {
    using Status = platform::portal::Answer::Status;
    QVariantMap options;
    options.insert(QStringLiteral("interactive"), false);
    options.insert(QStringLiteral("modal"), false);
    QVariantList arguments;
    arguments << QString();
    const platform::portal::Answer answer =
        co_await platform::portal::request(bus, QStringLiteral("org.freedesktop.portal.Screenshot"),
                                           QStringLiteral("Screenshot"), arguments, options, timeout);
    // The other cases each throw their own message, so the results below are read from a
    // successful answer.
    switch (answer.status) {
    case Status::success:
        break;
    case Status::cancelled:
        throw OmbrixError(QStringLiteral("Снимок экрана отменён."));
    case Status::refused:
        throw OmbrixError(QStringLiteral("Система не разрешила Ombrix снимок экрана. Разрешите его в "
                                         "настройках конфиденциальности и повторите захват."));
    case Status::timedOut:
        throw OmbrixError(QStringLiteral("Система не ответила на запрос снимка экрана. Повторите захват."));
    case Status::unreachable:
        throw OmbrixError(QStringLiteral("Снимок экрана недоступен: служба xdg-desktop-portal не отвечает в "
                                         "этом сеансе."));
    }
    const QUrl uri(answer.results.value(QStringLiteral("uri")).toString());
    // A missing `uri` entry yields an empty URL, which is not a local file and so ends here too.
    if (!uri.isLocalFile())
        throw pictureFailed();
    const QString path = uri.toLocalFile();
    // A portal may keep what it took where the user's own pictures are; it was ours alone to use.
    const auto removeFromPictures = [&path] {
        // Links are resolved on both sides, so a pictures folder reached through a link still
        // matches. A file elsewhere is left alone, and a failed removal does not fail the capture.
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (!pictures.isEmpty() && platform::isInsideFolder(platform::resolvingSymlinks(path),
                                                            platform::resolvingSymlinks(pictures)))
            QFile::remove(path);
    };
    QImage picture;
    // The file is needed only until it is decoded, so it is cleaned up on both ways out; the catch
    // rethrows the original error afterwards.
    try {
        picture = platform::png::decode(platform::readFile(path, maxPictureBytes));
    } catch (...) {
        removeFromPictures();
        throw;
    }
    removeFromPictures();
    co_return picture;
}

} // namespace capture
