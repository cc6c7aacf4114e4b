#pragma once

#include "platform/errors.h"
#include "platform/geometry.h"
#include "platform/png_codec.h"

#include <QCoroTask>
#include <QFile>
#include <QImage>
#include <QUrl>

// A capture's grab for tests that need no screen: the rectangle's size in plain grey, written as the PNG.
inline QCoro::Task<> greyGrab(platform::Rect rect, QUrl target) {
    QImage image(int(rect.width()), int(rect.height()), QImage::Format_RGBA8888);
    image.fill(Qt::darkGray);
    QFile out(target.toLocalFile());
    if (!out.open(QIODevice::WriteOnly) || out.write(platform::png::encode(image)) <= 0)
        throw platform::PlatformError(QStringLiteral("write failed"));
    co_return;
}
