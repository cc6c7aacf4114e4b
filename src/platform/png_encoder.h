#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The PNG writer's core, free of any toolkit, so that the screen grabber can start in an instant. The
// program's one codec (png_codec.h) is built on it.
namespace platform::png {

// Rows of 32-bit pixels in memory: 8-bit RGBA, or an X server's BGRX words (opaque, the fourth byte unused).
struct Pixels {
    enum class Order { rgba, bgrx };

    const unsigned char* data = nullptr;
    std::size_t stride = 0;
    int width = 0;
    int height = 0;
    Order order = Order::rgba;
    // The image row that `data` starts with: a band can be encoded from its own rows alone.
    int firstRow = 0;

    const unsigned char* row(int y) const { return data + std::size_t(y - firstRow) * stride; }
};

// How an image is cut for encoding: rows are grouped into bands that are filtered and compressed
// independently of each other, so a band depends on its own pixels only. A caller that keeps the bands of
// an earlier encoding can re-encode just those a change touched and assemble the file again.
struct Layout {
    int width = 0;
    int height = 0;
    // Opaque images are stored without their alpha channel: the same pixels in three quarters of the data.
    bool alpha = true;
    int bandRows = 0;

    int bandCount() const { return bandRows > 0 ? (height + bandRows - 1) / bandRows : 0; }
};

// One band's complete IDAT chunk, and what assembling needs to know of it.
struct BandChunk {
    std::span<const unsigned char> chunk;
    std::uint32_t adler = 1;
    std::int64_t rawLength = 0;
};

// The layout for the pixels; the colour type follows their alpha values.
Layout layoutFor(const Pixels& pixels);
// The layout of an image of this size and kind: how many rows each band holds.
Layout layoutOf(int width, int height, bool alpha);
// Encodes one band into `chunk`; returns the band's checksum and raw length.
BandChunk encodeBand(const Pixels& pixels, const Layout& layout, int band, std::vector<unsigned char>& chunk);
// Encodes the bands listed in `which` on every core. `take(i, chunk)` receives band `which[i]`, on the
// encoding threads; the chunk's bytes are valid during the call only. False when memory runs out or `take`
// throws.
bool encodeSome(const Pixels& pixels, const Layout& layout, std::span<const int> which,
                const std::function<void(std::size_t i, const BandChunk& chunk)>& take);
// The checksum of two pieces of data from the checksums of each and the second one's length.
std::uint32_t adlerCombine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);
// The file from its bands, in order: its size, and the bytes written to `out`.
std::size_t assembledSize(std::span<const BandChunk> bands);
void assembleInto(const Layout& layout, std::span<const BandChunk> bands, unsigned char* out);

// Calls `work(i)` for every i below `count`, on the codec's threads and the calling one. `work` must not
// throw.
void onEveryCore(int count, const std::function<void(int)>& work);
// Gives back the buffers the codec's threads and the calling one keep warm between calls, for when no
// large image is due soon; the next call builds them again.
void releaseWorkspaces();

// The whole file, compressed on every core, written to the memory `allocate(size)` returns. False when
// memory runs out (or `allocate` returns null).
bool encode(const Pixels& pixels, const std::function<unsigned char*(std::size_t)>& allocate);

// The same, band by band, for rows that arrive over time: `rowsOf(band)` gives the band's rows (it may
// wait for them, and is called from the encoding threads), `done(band)` says they are no longer needed.
bool encodeBands(const Layout& layout, const std::function<Pixels(int band)>& rowsOf,
                 const std::function<void(int band)>& done,
                 const std::function<unsigned char*(std::size_t)>& allocate);

// A run of the file's bytes.
using Piece = std::span<const unsigned char>;
// The same, handing the file to `write` as its pieces in order, valid during the call, instead of putting it
// together in memory first: writing them out as they are saves copying the whole file. Returns what `write`
// returns; false when memory runs out.
bool writeBands(const Layout& layout, const std::function<Pixels(int band)>& rowsOf,
                const std::function<void(int band)>& done,
                const std::function<bool(std::span<const Piece>)>& write);

} // namespace platform::png
