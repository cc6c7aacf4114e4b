#pragma once

#include "mark.h"
#include "platform/geometry.h"
#include "platform/png_codec.h"

#include <QByteArray>
#include <QImage>
#include <QUrl>
#include <optional>
#include <vector>

// One screenshot opened for viewing and marking up. Marks go into the file the moment they are committed:
// `replace` flattens them over the unmarked image and rewrites the file, so there is never unsaved state.
// Shared by whoever shows it; used on the main thread only.
class ShotDocument {
public:
    // `png` holds the bytes the caller read from `file`; the disk is not touched. Fails with OmbrixError
    // "Не удалось прочитать PNG." when the bytes are no image with a positive size.
    ShotDocument(const QUrl& file, const QByteArray& png);
    // A document on `file` holding a copy of what `source` shows: the same bytes, their image taken over
    // instead of decoded again.
    ShotDocument(const QUrl& file, const ShotDocument& source);
    ShotDocument(const ShotDocument&) = delete;
    ShotDocument& operator=(const ShotDocument&) = delete;

    // Flattens `marks` in order over the unmarked image and writes the result over the file, unless the
    // file has changed since this document last read or wrote it. Every failure leaves the document and
    // the file as they were.
    void replace(const std::vector<Mark>& marks);

    // Gives the bitmaps back to memory, for a document kept open out of sight, and the file's bands, which
    // repeat its bytes: they are decoded again from the PNG bytes, which hold exactly their pixels, when next
    // asked for.
    void releaseBitmaps();

    // The image as decoded at open time, never marked (8-bit RGBA).
    const QImage& original() const {
        restoreBitmaps();
        return originalImage;
    }
    const QUrl& file() const { return fileUrl; }
    // The marks flattened into `display` and into the file, in drawing order.
    const std::vector<Mark>& marks() const { return markList; }
    // What is shown: the original at open, afterwards the last flattened bitmap.
    const QImage& display() const {
        restoreBitmaps();
        return displayImage;
    }
    // The file's bytes as this document last read or wrote them.
    const QByteArray& png() const { return pngBytes; }
    // Whole pixels; one point per pixel.
    platform::Size size() const { return pixelSize; }

private:
    // What a new list of marks changes: the bands whose rows differ, and whether they are painted again
    // from the original (a mark went away or changed) or only get the new marks laid over what is shown.
    struct Change {
        std::vector<bool> bands;
        bool fromOriginal = false;
        std::size_t firstNew = 0;
    };
    Change changeTo(const std::vector<Mark>& marks) const;
    QImage flatten(const std::vector<Mark>& marks, const Change& change);
    void markBands(std::vector<bool>& bands, const Mark& mark) const;
    bool opaqueBands(const QImage& image, const std::vector<bool>& which) const;
    bool originalOpaque();
    // Decodes the bitmaps again after `releaseBitmaps`; they stay null when memory runs out.
    void restoreBitmaps() const;

    mutable QImage originalImage;
    QUrl fileUrl;
    std::vector<Mark> markList;
    mutable QImage displayImage;
    QByteArray pngBytes;
    // The bytes the original was decoded from (the same data as `pngBytes` until a mark is written).
    QByteArray originalPng;
    mutable bool released = false;
    // Whether the file was in bands when they were given back.
    bool hadBands = false;
    platform::Size pixelSize;
    // The bitmap shown before the current one. When nobody else holds it any more, the next flattening
    // paints into it instead of a new one: a large fresh buffer costs more to fault in than to fill.
    QImage spare;
    // The bands in which `spare` differs from `display`: those the last flattening changed.
    std::vector<bool> spareStale;
    // The file as the bands it was last written in, so that a change re-encodes only the bands it touches.
    // Empty until this document writes the file.
    mutable platform::png::Layout layout;
    mutable std::vector<platform::png::Band> bands;
    // Whether every pixel of the original is opaque, once known.
    std::optional<bool> opaqueOriginal;
};
