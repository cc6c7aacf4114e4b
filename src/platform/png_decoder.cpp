#include "png_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <isa-l/igzip_lib.h>
#include <memory>
#include <new>

namespace platform::png {

namespace {

constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// What a band's compressed rows end with: an empty stored block, which leaves the stream byte-aligned
// between blocks, so that the next band's bytes can follow.
constexpr unsigned char syncFlush[4] = {0x00, 0x00, 0xff, 0xff};
// Larger images cannot pass the size check of the chunk walk; this keeps the row arithmetic in range.
constexpr std::uint32_t maxSide = 1u << 28;

std::uint32_t readBigEndian(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

struct Chunk {
    const unsigned char* type = nullptr;
    const unsigned char* body = nullptr;
    std::uint32_t length = 0;

    bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
    std::span<const unsigned char> whole() const { return {type - 4, std::size_t(length) + 12}; }
};

// Memory each reading thread keeps: the inflater's state, and one band's filtered rows.
struct Workspace {
    std::unique_ptr<inflate_state> inflater;
    std::unique_ptr<unsigned char[]> rows;
    std::size_t capacity = 0;

    unsigned char* ensure(std::size_t size) {
        if (size > capacity) {
            rows.reset(new unsigned char[size]);
            capacity = size;
        }
        return rows.get();
    }
};

thread_local Workspace workspace;

int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the Average or Paeth filter of a row in place. `above` is the row above, already unfiltered (zeros
// for the first row of an image). False for any other filter.
bool unfilter(unsigned char filter, unsigned char* row, const unsigned char* above, std::size_t length,
              std::size_t bpp) {
    switch (filter) {
    case 3:
        for (std::size_t i = 0; i < length; ++i)
            row[i] = static_cast<unsigned char>(row[i] + ((i >= bpp ? row[i - bpp] : 0) + above[i]) / 2);
        return true;
    case 4:
        for (std::size_t i = 0; i < length; ++i)
            row[i] = static_cast<unsigned char>(
                row[i] + (i >= bpp ? paeth(row[i - bpp], above[i], above[i - bpp]) : above[i]));
        return true;
    default:
        return false;
    }
}

void expand(const unsigned char* packed, int width, bool alpha, unsigned char* out) {
    if (alpha) {
        std::memcpy(out, packed, std::size_t(width) * 4);
        return;
    }
    for (int x = 0; x < width; ++x) {
        out[4 * x] = packed[3 * x];
        out[4 * x + 1] = packed[3 * x + 1];
        out[4 * x + 2] = packed[3 * x + 2];
        out[4 * x + 3] = 0xff;
    }
}

// The filters our writer uses, undone straight into the RGBA row: the running sums of Sub stay in
// registers, and Up adds the RGBA row above.
template <int bpp> void subRow(const unsigned char* in, int width, unsigned char* out) {
    unsigned char sum[4] = {0, 0, 0, bpp == 4 ? 0 : 0xff};
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < bpp; ++c)
            sum[c] = static_cast<unsigned char>(sum[c] + in[bpp * x + c]);
        std::memcpy(out + 4 * x, sum, 4);
    }
}

template <int bpp>
void upRow(const unsigned char* in, const unsigned char* above, int width, unsigned char* out) {
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < bpp; ++c)
            out[4 * x + c] = static_cast<unsigned char>(in[bpp * x + c] + above[4 * x + c]);
        if (bpp == 3)
            out[4 * x + 3] = 0xff;
    }
}

// Row `in` (filter byte first) undone into the RGBA row `out`. `above` is the RGBA row above, or null for
// the first row of the image; `packed` has room for one row in the file's layout. False for an unknown
// filter.
bool decodeRow(unsigned char* in, const unsigned char* above, const Layout& layout, unsigned char* out,
               unsigned char* packed) {
    const int width = layout.width;
    const std::size_t bpp = layout.alpha ? 4 : 3;
    const std::size_t rowBytes = std::size_t(width) * bpp;
    const unsigned char filter = in[0];
    unsigned char* row = in + 1;
    if (filter == 0 || (filter == 2 && !above)) {
        expand(row, width, layout.alpha, out);
    } else if (filter == 1) {
        layout.alpha ? subRow<4>(row, width, out) : subRow<3>(row, width, out);
    } else if (filter == 2) {
        layout.alpha ? upRow<4>(row, above, width, out) : upRow<3>(row, above, width, out);
    } else {
        // The rarer filters work on the file's layout: the row above is packed back into it first.
        unsigned char* packedAbove = packed;
        if (above) {
            for (int x = 0; x < width; ++x)
                std::memcpy(packedAbove + bpp * std::size_t(x), above + 4 * x, bpp);
        } else {
            std::memset(packedAbove, 0, rowBytes);
        }
        if (!unfilter(filter, row, packedAbove, rowBytes, bpp))
            return false;
        expand(row, width, layout.alpha, out);
    }
    return true;
}

// One band: inflated on its own, unfiltered, written out as RGBA rows.
bool decodeBand(BandChunk& band, const Layout& layout, int index, unsigned char* out, std::size_t stride) {
    const std::size_t bpp = layout.alpha ? 4 : 3;
    const std::size_t rowBytes = std::size_t(layout.width) * bpp;
    const int first = index * layout.bandRows;
    const int last = std::min(first + layout.bandRows, layout.height);
    const std::size_t rawLength = std::size_t(last - first) * (rowBytes + 1);

    const std::span<const unsigned char> compressed = band.chunk.subspan(8, band.chunk.size() - 12);
    if (compressed.size() < sizeof syncFlush ||
        std::memcmp(compressed.data() + compressed.size() - sizeof syncFlush, syncFlush, sizeof syncFlush) !=
            0)
        return false;

    // One byte more than the rows need, so that the inflater reads on to the end of the band's stream
    // and shows whether it holds more than the rows.
    unsigned char* raw = workspace.ensure(rawLength + 1 + rowBytes);
    unsigned char* packed = raw + rawLength + 1;
    if (!workspace.inflater)
        workspace.inflater = std::make_unique<inflate_state>();
    inflate_state& state = *workspace.inflater;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_DEFLATE;
    state.next_in = const_cast<unsigned char*>(compressed.data());
    state.avail_in = std::uint32_t(compressed.size());
    state.next_out = raw;
    state.avail_out = std::uint32_t(rawLength + 1);
    if (isal_inflate(&state) != ISAL_DECOMP_OK || state.avail_in != 0 || state.total_out != rawLength ||
        state.block_state != ISAL_BLOCK_NEW_HDR || state.bfinal != 0)
        return false;
    band.adler = isal_adler32(1, raw, rawLength);
    band.rawLength = std::int64_t(rawLength);

    // Only the image's first row may refer to the row above it: elsewhere that row is another band's.
    for (int y = first; y < last; ++y) {
        unsigned char* row = raw + std::size_t(y - first) * (rowBytes + 1);
        if (y == first && first > 0 && row[0] > 1)
            return false;
        const unsigned char* above = y > first ? out + std::size_t(y - 1) * stride : nullptr;
        if (!decodeRow(row, above, layout, out + std::size_t(y) * stride, packed))
            return false;
    }
    return true;
}

} // namespace

std::optional<BandedFile> bandsOf(std::span<const unsigned char> file) {
    if (file.size() < sizeof signature || std::memcmp(file.data(), signature, sizeof signature) != 0)
        return std::nullopt;
    std::vector<Chunk> chunks;
    std::size_t at = sizeof signature;
    while (file.size() - at >= 12) {
        Chunk chunk{file.data() + at + 4, file.data() + at + 8, readBigEndian(file.data() + at)};
        if (chunk.length > file.size() - at - 12)
            return std::nullopt;
        chunks.push_back(chunk);
        at += 12 + std::size_t(chunk.length);
        if (chunk.is("IEND"))
            break;
    }
    // Header, the stream's opening, at least one band, its closing, the end.
    if (at != file.size() || chunks.size() < 5 || !chunks.back().is("IEND") || !chunks.front().is("IHDR") ||
        chunks.front().length != 13)
        return std::nullopt;
    const unsigned char* header = chunks.front().body;
    const std::uint32_t width = readBigEndian(header), height = readBigEndian(header + 4);
    if (width == 0 || height == 0 || width > maxSide || height > maxSide || header[8] != 8 ||
        (header[9] != 2 && header[9] != 6) || header[10] != 0 || header[11] != 0 || header[12] != 0)
        return std::nullopt;
    const std::span<const Chunk> data(chunks.data() + 1, chunks.size() - 2);
    for (const Chunk& chunk : data)
        if (!chunk.is("IDAT"))
            return std::nullopt;
    const Chunk& opening = data.front();
    const Chunk& closing = data.back();
    if (opening.length != 2 || opening.body[0] != 0x78 || opening.body[1] != 0x01 || closing.length != 6 ||
        closing.body[0] != 0x03 || closing.body[1] != 0x00)
        return std::nullopt;

    BandedFile result;
    result.layout = layoutOf(int(width), int(height), header[9] == 6);
    if (std::size_t(result.layout.bandCount()) != data.size() - 2)
        return std::nullopt;
    for (const Chunk& chunk : data.subspan(1, data.size() - 2))
        result.bands.push_back({chunk.whole(), 1, 0});
    result.adler = readBigEndian(closing.body + 2);
    return result;
}

void releaseReadingWorkspace() {
    workspace = Workspace();
}

bool decodeBands(BandedFile& file, unsigned char* out, std::size_t stride) {
    std::atomic<bool> failed{false};
    onEveryCore(int(file.bands.size()), [&](int band) {
        if (failed)
            return;
        try {
            if (!decodeBand(file.bands[std::size_t(band)], file.layout, band, out, stride))
                failed = true;
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    });
    if (failed)
        return false;
    std::uint32_t adler = 1;
    for (const BandChunk& band : file.bands)
        adler = adlerCombine(adler, band.adler, std::uint64_t(band.rawLength));
    return adler == file.adler;
}

} // namespace platform::png
