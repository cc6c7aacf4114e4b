#pragma once

#include "png_encoder.h"

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <vector>

// The program's one PNG reader and writer. Everything that reads or writes PNG bytes goes through here.
namespace platform::png {

// The most pixels a screenshot can have: a 16K display is 132.7 million. A header claiming more is refused
// before anything is allocated or inflated, so a small hostile or damaged file cannot take seconds and
// gigabytes.
inline constexpr std::int64_t maxPixels = std::int64_t(1) << 27;
// The most memory one decoded image may take: the largest screenshot in 8-bit RGBA.
inline constexpr std::int64_t decodeLimitBytes = maxPixels * 4;

// One band: a complete IDAT chunk holding its compressed rows, and what assembling needs to know of it.
struct Band {
    QByteArray chunk;
    std::uint32_t adler = 1;
    std::int64_t rawLength = 0;
};

// A file as the bands it is written in.
struct Bands {
    Layout layout;
    std::vector<Band> bands;
};

// The image in 8-bit RGBA (QImage::Format_RGBA8888), whatever depth and colour type the file has. Files
// written in bands are read on every core, and their bands go to `bands` when asked for (emptied for
// other files). Fails with OmbrixError "Не удалось прочитать PNG." for anything that is not a complete,
// intact PNG with a positive size within the limit.
QImage decode(const QByteArray& bytes, Bands* bands = nullptr);

// The layout for an image (Format_RGBA8888); the colour type follows the image's alpha values.
Layout layoutFor(const QImage& image);
Band encodeBand(const QImage& image, const Layout& layout, int band);
// The bands `which` of the image, in that order, compressed on every core. Empty when memory runs out.
std::vector<Band> encodeBands(const QImage& image, const Layout& layout, std::span<const int> which);
// The file from its bands, in order.
QByteArray assemble(const Layout& layout, const std::vector<Band>& bands);

// The PNG bytes of the image, compressed on every core. Empty when the image is null or memory runs out.
QByteArray encode(const QImage& image);

} // namespace platform::png
