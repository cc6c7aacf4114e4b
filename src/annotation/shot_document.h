#pragma once

#include "mark.h"
#include "platform/geometry.h"

#include <QByteArray>
#include <QImage>
#include <QUrl>
#include <vector>

// One screenshot opened for viewing and marking up. Marks go into the file the moment they are committed:
// `replace` flattens them over the unmarked image and rewrites the file, so there is never unsaved state.
// Shared by whoever shows it; used on the main thread only.
class ShotDocument {
public:
    // `png` holds the bytes the caller read from `file`; the disk is not touched. Fails with OmbrixError
    // "Не удалось прочитать PNG." when the bytes are no image with a positive size.
    ShotDocument(const QUrl& file, const QByteArray& png);
    ShotDocument(const ShotDocument&) = delete;
    ShotDocument& operator=(const ShotDocument&) = delete;

    // Flattens `marks` in order over the unmarked image and writes the result over the file, unless the
    // file has changed since this document last read or wrote it. Every failure leaves the document and
    // the file as they were.
    void replace(const std::vector<Mark>& marks);

    // The image as decoded at open time, never marked (8-bit RGBA).
    const QImage& original() const { return originalImage; }
    const QUrl& file() const { return fileUrl; }
    // The marks flattened into `display` and into the file, in drawing order.
    const std::vector<Mark>& marks() const { return markList; }
    // What is shown: the original at open, afterwards the last flattened bitmap.
    const QImage& display() const { return displayImage; }
    // The file's bytes as this document last read or wrote them.
    const QByteArray& png() const { return pngBytes; }
    // Whole pixels; one point per pixel.
    platform::Size size() const { return pixelSize; }

private:
    QImage flatten(const std::vector<Mark>& marks);

    QImage originalImage;
    QUrl fileUrl;
    std::vector<Mark> markList;
    QImage displayImage;
    QByteArray pngBytes;
    platform::Size pixelSize;
    // The bitmap shown before the current one. When nobody else holds it any more, the next flattening
    // paints into it instead of a new one: a large fresh buffer costs more to fault in than to fill.
    QImage spare;
};
