#pragma once

#include "platform/errors.h"
#include "platform/geometry.h"
#include "platform/png_codec.h"

#include <QCoroTask>
#include <QFile>
#include <QImage>
#include <QUrl>

// What a fake grab writes: a PNG of the rectangle's size in one colour.
inline void writeBlankShot(const platform::Rect& rect, const QUrl& target, QColor colour) {
    QImage image(int(rect.width()), int(rect.height()), QImage::Format_RGBA8888);
    image.fill(colour);
    QFile out(target.toLocalFile());
    if (!out.open(QIODevice::WriteOnly) || out.write(platform::png::encode(image)) <= 0)
        throw platform::PlatformError(QStringLiteral("write failed"));
}

// A capture's grab for tests that need no screen: the rectangle's size in plain grey, written as the PNG.
inline QCoro::Task<> greyGrab(platform::Rect rect, QUrl target, std::function<void()> = {}) {
    writeBlankShot(rect, target, Qt::darkGray);
    co_return;
}
