/*
 * Keeps a screenshot's unmarked and marked bitmaps in step with its PNG file, re-encoding only the
 * bands of rows that a change touches where it can. A commit runs through `replace`: `changeTo`
 * compares the old and new marks, `flatten` paints the affected bands, and the result is encoded,
 * assembled and written before the document takes it over. With no bands at hand, or when the
 * image gains or loses transparency, everything is painted and cut anew. `releaseBitmaps` drops
 * pixels and bands, so work on them has to start with `restoreBitmaps`.
 */
#include "shot_document.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/png_codec.h"
#include "storage/screenshot_storage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace {

[[noreturn]] void outOfMemory() {
    throw OmbrixError(QStringLiteral("Для снимка недостаточно памяти."));
}

} // namespace

// Both bitmaps share one pixel buffer at first, since QImage copies are implicitly shared. Without
// bands `opaqueOriginal` stays unset, and `originalOpaque` works it out only when a commit asks.
ShotDocument::ShotDocument(const QUrl& file, const QByteArray& png)
    : fileUrl(file), pngBytes(png), originalPng(png) {
    platform::png::Bands written;
    originalImage = platform::png::decode(png, &written);
    displayImage = originalImage;
    pixelSize = {double(originalImage.width()), double(originalImage.height())};
    layout = written.layout;
    bands = std::move(written.bands);
    // A file in bands says what kind of pixels it holds.
    if (!bands.empty())
        opaqueOriginal = !layout.alpha;
}

// What `source` shows, marks included, becomes the unmarked original here, so `markList` starts
// empty. `originalImage` is declared first and therefore initialised first: `source.display()`
// brings back released bitmaps and bands before `layout` and `bands` are copied.
ShotDocument::ShotDocument(const QUrl& file, const ShotDocument& source)
    : originalImage(source.display()), fileUrl(file), displayImage(originalImage), pngBytes(source.pngBytes),
      originalPng(source.pngBytes), pixelSize(source.pixelSize), layout(source.layout), bands(source.bands) {
    if (!bands.empty())
        opaqueOriginal = !layout.alpha;
}

void ShotDocument::releaseBitmaps() {
    originalImage = QImage();
    displayImage = QImage();
    spare = QImage();
    spareStale.clear();
    // A second release in a row would find `bands` already empty and record false, so only the
    // first one counts.
    if (!released)
        hadBands = !bands.empty();
    bands.clear();
    released = true;
}

void ShotDocument::restoreBitmaps() const {
    if (!released)
        return;
    // The bytes decoded before; only memory can run out. Whoever draws then draws nothing, and asks again.
    try {
        platform::png::Bands written;
        QImage display = platform::png::decode(pngBytes, &written);
        QImage original = markList.empty() ? display : platform::png::decode(originalPng);
        // Members change only after the decoding has succeeded, so a failure leaves `released` set
        // and the next access tries again.
        originalImage = std::move(original);
        displayImage = std::move(display);
        // A file in bands gives them back as they were written.
        if (hadBands) {
            layout = written.layout;
            bands = std::move(written.bands);
        }
        released = false;
    } catch (const Error&) {
    } catch (const std::bad_alloc&) {
    }
}

bool ShotDocument::originalOpaque() {
    if (!opaqueOriginal)
        opaqueOriginal = !platform::png::layoutFor(originalImage).alpha;
    return *opaqueOriginal;
}

bool ShotDocument::opaqueBands(const QImage& image, const std::vector<bool>& which) const {
    for (std::size_t band = 0; band < which.size(); ++band) {
        if (!which[band])
            continue;
        const int last = std::min(int(band + 1) * layout.bandRows, image.height());
        for (int y = int(band) * layout.bandRows; y < last; ++y) {
            const uchar* row = image.constScanLine(y);
            // ANDing the alpha bytes keeps 0xff only when the whole row is opaque: a single 0x80
            // among them leaves 0x80.
            uchar all = 0xff;
            for (int x = 0; x < image.width(); ++x)
                all &= row[4 * x + 3];
            if (all != 0xff)
                return false;
        }
    }
    return true;
}

// Sets flags and never clears them, so calls for several marks add up. With height 1000 and 256
// rows to a band, bounds from y 100 to 300 cover rows 700 to 900 and flag bands 2 and 3. For
// bounds well outside the image `top` exceeds `bottom` and nothing is flagged.
void ShotDocument::markBands(std::vector<bool>& marked, const Mark& mark) const {
    const platform::Rect area = mark.bounds(pixelSize);
    const int height = int(pixelSize.height);
    // Rows count from the top, marks from the bottom.
    const double top = std::max(0.0, std::floor(height - area.maxY()));
    const double bottom = std::min(double(height - 1), std::ceil(height - area.minY()));
    for (int band = int(top) / layout.bandRows; top <= bottom && band <= int(bottom) / layout.bandRows;
         ++band)
        marked[std::size_t(band)] = true;
}

ShotDocument::Change ShotDocument::changeTo(const std::vector<Mark>& marks) const {
    Change change;
    change.bands.assign(std::size_t(layout.bandCount()), bands.empty());
    if (bands.empty())
        return change;
    // Going from marks A, B to A, B, C gives `firstNew` 2 and flags only C's bands. Going from A,
    // B, C to A, C stops at index 1: the old bands of B and C and the new ones of C are flagged,
    // and `fromOriginal` is set.
    const auto [oldEnd, newEnd] = std::mismatch(markList.begin(), markList.end(), marks.begin(), marks.end());
    change.firstNew = std::size_t(newEnd - marks.begin());
    // Marks taken away or changed leave pixels that only the original and the remaining marks restore.
    change.fromOriginal = oldEnd != markList.end();
    for (auto mark = oldEnd; mark != markList.end(); ++mark)
        markBands(change.bands, *mark);
    for (auto mark = newEnd; mark != marks.end(); ++mark)
        markBands(change.bands, *mark);
    return change;
}

QImage ShotDocument::flatten(const std::vector<Mark>& marks, const Change& change) {
    QImage bitmap;
    // The flags are moved out here and `spare` is emptied below, so if this commit fails later,
    // the next one starts on a fresh bitmap with every band stale instead of a half-painted one.
    std::vector<bool> stale = std::move(spareStale);
    // `isDetached` is false for a null image and while another QImage shares the pixels, as
    // `originalImage` does with the first `spare` after opening.
    if (spare.isDetached() && spare.size() == originalImage.size() &&
        spare.format() == originalImage.format() && stale.size() == change.bands.size()) {
        bitmap = std::move(spare);
    } else {
        bitmap = QImage(originalImage.size(), QImage::Format_RGBA8888);
        stale.assign(change.bands.size(), true);
    }
    spare = QImage();
    if (bitmap.isNull())
        outOfMemory();

    // The bitmap becomes what is shown, except that the changed bands start over from the original when
    // marks are painted again from there.
    const std::size_t rowBytes = std::size_t(bitmap.bytesPerLine());
    const int height = bitmap.height();
    std::vector<Mark> painted;
    for (std::size_t band = 0; band < change.bands.size(); ++band) {
        // A band that already equals what is shown needs no copy, even when new marks go over it;
        // a stale one has to catch up first.
        if (!stale[band] && !(change.bands[band] && change.fromOriginal))
            continue;
        const int first = int(band) * layout.bandRows;
        const int last = std::min(first + layout.bandRows, height);
        const QImage& source = change.bands[band] && change.fromOriginal ? originalImage : displayImage;
        std::memcpy(bitmap.scanLine(first), source.constScanLine(first),
                    rowBytes * std::size_t(last - first));
    }
    // Bands restarted from the original have lost their earlier marks too, so the whole list is
    // painted again; otherwise painting begins at `firstNew`.
    const std::vector<Mark> added(marks.begin() + std::ptrdiff_t(change.fromOriginal ? 0 : change.firstNew),
                                  marks.end());
    // Each run of changed bands is painted on its own, with only the marks that reach it.
    for (std::size_t band = 0; band < change.bands.size();) {
        if (!change.bands[band]) {
            ++band;
            continue;
        }
        std::size_t end = band;
        while (end < change.bands.size() && change.bands[end])
            ++end;
        std::vector<bool> run(change.bands.size(), false);
        std::fill(run.begin() + std::ptrdiff_t(band), run.begin() + std::ptrdiff_t(end), true);
        std::vector<Mark> reaching;
        for (const Mark& mark : added) {
            std::vector<bool> reached(change.bands.size(), false);
            markBands(reached, mark);
            if (std::find(reached.begin() + std::ptrdiff_t(band), reached.begin() + std::ptrdiff_t(end),
                          true) != reached.begin() + std::ptrdiff_t(end))
                reaching.push_back(mark);
        }
        const int first = int(band) * layout.bandRows;
        const int last = std::min(int(end) * layout.bandRows, height);
        // The row limits matter for marks that reach past the run: unchanged bands next to it
        // already show them, and a translucent mark laid twice would come out denser.
        if (!paintMarks(bitmap, reaching, first, last))
            outOfMemory();
        band = end;
    }
    return bitmap;
}

void ShotDocument::replace(const std::vector<Mark>& marks) {
    restoreBitmaps();
    if (released)
        outOfMemory();
    // Copied before the write, so that nothing can fail once the file holds the new marks.
    std::vector<Mark> newMarks = marks;
    QImage bitmap;
    platform::png::Layout newLayout = layout;
    std::vector<platform::png::Band> newBands = bands;
    Change change = changeTo(marks);
    if (!bands.empty()) {
        bitmap = flatten(marks, change);
        // Marks laid over opaque pixels keep them opaque, so an opaque image only changes its kind where
        // rows come back from a translucent original; a translucent one may have been covered anywhere.
        const bool kindChanged =
            layout.alpha ? !platform::png::layoutFor(bitmap).alpha
                         : change.fromOriginal && !originalOpaque() && !opaqueBands(bitmap, change.bands);
        if (kindChanged)
            newBands.clear();
    }
    // Reached when the document holds no bands yet, and after a change of kind, because all bands
    // of a file are assembled under one layout.
    if (newBands.empty()) {
        // Everything from the start: the whole image painted and cut into bands.
        bitmap = QImage(originalImage.size(), QImage::Format_RGBA8888);
        if (bitmap.isNull())
            outOfMemory();
        std::memcpy(bitmap.bits(), originalImage.constBits(), std::size_t(originalImage.sizeInBytes()));
        if (!paintMarks(bitmap, marks))
            outOfMemory();
        newLayout = platform::png::layoutFor(bitmap);
        change.bands.assign(std::size_t(newLayout.bandCount()), true);
        newBands.resize(change.bands.size());
    }
    std::vector<int> touched;
    for (std::size_t band = 0; band < change.bands.size(); ++band)
        if (change.bands[band])
            touched.push_back(int(band));
    std::vector<platform::png::Band> encoded = platform::png::encodeBands(bitmap, newLayout, touched);
    if (encoded.size() != touched.size())
        throw OmbrixError(QStringLiteral("Не удалось сохранить PNG."));
    // `encoded` follows the order of `touched`: with bands 2 and 3 touched, `encoded[0]` becomes
    // band 2, and the other bands keep their earlier encoding.
    for (std::size_t i = 0; i < touched.size(); ++i)
        newBands[std::size_t(touched[i])] = std::move(encoded[i]);
    const QByteArray bytes = platform::png::assemble(newLayout, newBands);

    ScreenshotStorage::coordinatedWrite(fileUrl, true, [&](const QUrl& url) {
        const QString path = platform::localPath(url);
        // Compared inside the coordinated write, just before the file is replaced; a throw here
        // comes before any member has taken the new state.
        if (platform::readFile(path) != pngBytes)
            throw OmbrixError(
                QStringLiteral("Снимок изменился на диске. Откройте его заново перед редактированием."));
        platform::writeFileAtomically(path, bytes);
    });

    // The flags must belong to this very change, as the next `flatten` trusts them to tell which
    // bands of `spare` to refresh. After a full repaint they are all set.
    spare = std::exchange(displayImage, std::move(bitmap));
    spareStale = std::move(change.bands);
    pngBytes = bytes;
    markList = std::move(newMarks);
    layout = newLayout;
    bands = std::move(newBands);
}
