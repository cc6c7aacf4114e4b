#pragma once

#include "png_encoder.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

// The reader for files laid out the way `assembleInto` writes them: every band inflates and unfilters on
// its own, so all cores can read one image. Other files are left to a general reader.
namespace platform::png {

// A file cut into bands: its layout, and each band's IDAT chunk within the file's bytes.
struct BandedFile {
    Layout layout;
    std::vector<BandChunk> bands;
    // The checksum the file gives for all its rows.
    std::uint32_t adler = 1;
};

// The bands of a file whose chunks are intact, or nothing when it is not laid out in bands: 8-bit RGB or
// RGBA, not interlaced, one IDAT chunk per band of the expected height between the stream's opening and
// closing chunks, and no other chunks.
std::optional<BandedFile> bandsOf(std::span<const unsigned char> file);

// Inflates and unfilters every band on every core into 8-bit RGBA rows at `out`, `stride` bytes apart,
// and fills in each band's checksum and raw length. False when a band does not stand on its own (it
// refers to data before it or runs over its rows) or the bands' checksums do not add up to the file's:
// the file may still be a valid PNG that a general reader takes.
bool decodeBands(BandedFile& file, unsigned char* out, std::size_t stride);
// Frees what the calling thread keeps for reading bands.
void releaseReadingWorkspace();

} // namespace platform::png
