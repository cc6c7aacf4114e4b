#include "platform/errors.h"
#include "platform/png_codec.h"
#include "platform/png_encoder.h"
#include "support/crafted_png.h"
#include "support/peak_memory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <span>
#include <thread>
#include <zlib.h>

namespace png = platform::png;

namespace {

const QString unreadable = QStringLiteral("Не удалось прочитать PNG.");

QByteArray readAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

QString decodeError(const QByteArray& bytes) {
    try {
        png::decode(bytes);
    } catch (const OmbrixError& e) {
        return e.errorDescription;
    }
    return QStringLiteral("(decoded)");
}

// A deterministic image: flat areas, hard edges and noise, so that every filter and both colour types
// are exercised.
QImage sample(int width, int height, bool translucent, unsigned seed = 7) {
    QImage image(width, height, QImage::Format_RGBA8888);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const bool noisy = (x / 16 + y / 16) % 3 == 0;
            row[4 * x] = noisy ? uchar(random()) : uchar(x * 3);
            row[4 * x + 1] = noisy ? uchar(random()) : uchar(y * 5);
            row[4 * x + 2] = noisy ? uchar(random()) : 200;
            row[4 * x + 3] = translucent ? uchar((x + y) * 7) : 255;
        }
    }
    return image;
}

quint32 headerField(const QByteArray& bytes, int offset) {
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

} // namespace

// Every file of the PngSuite corpus: the valid ones open at their exact size and survive re-encoding
// unchanged; the deliberately broken ones (x*.png) fail with the one message.
TEST(PngCodec, SuiteOpensAtItsSizeOrFailsWithTheMessage) {
    const QDir suite(QStringLiteral(PNGSUITE_DIR));
    const QStringList files = suite.entryList({QStringLiteral("*.png")}, QDir::Files);
    ASSERT_GT(files.size(), 150);
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray bytes = readAll(suite.filePath(name));
        if (name.startsWith(u'x')) {
            EXPECT_EQ(decodeError(bytes), unreadable);
            continue;
        }
        const QImage image = png::decode(bytes);
        EXPECT_EQ(image.width(), int(headerField(bytes, 16)));
        EXPECT_EQ(image.height(), int(headerField(bytes, 20)));
        EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
        EXPECT_EQ(png::decode(png::encode(image)), image);
    }
}

TEST(PngCodec, RefusesBrokenInput) {
    const QByteArray good = png::encode(sample(40, 30, false));
    QByteArray flipped = good;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x10);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", {}},
        {"not a PNG", QByteArray("GIF89a, not at all a PNG file")},
        {"truncated", good.left(good.size() - 20)},
        {"without its end", good.left(good.size() - 12)},
        {"a damaged byte", flipped},
        {"zero width", crafted::claimingSize(0, 10)},
        {"zero height", crafted::claimingSize(10, 0)},
        {"a size beyond the format", crafted::claimingSize(0x80000000u, 1)},
        {"100000 × 100000", crafted::claimingSize(100000, 100000)},
        {"one row more than a screenshot can have", crafted::claimingSize(16384, 8193)},
        {"16-bit, past the memory of the largest screenshot",
         crafted::file(crafted::header(16384, 4097, 16, 6), {})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeError(c.bytes), unreadable) << c.name;
}

// A real, complete file of a few hundred kilobytes that holds 16384 × 16383 black pixels: far more than any
// display shows. It is refused from its header at once, before a gigabyte is inflated; a real 8K × 8K shot
// of the same kind still opens.
TEST(PngCodec, RefusesMoreThanAScreenshotAtOnceAndOpensAnEightKShot) {
    const QByteArray huge = crafted::black(16384, 16383);
    ASSERT_LT(huge.size(), 400 * 1024);
    ASSERT_TRUE(peak_memory::reset());
    const qint64 before = peak_memory::bytes();
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(decodeError(huge), unreadable);
    const qint64 elapsed = timer.elapsed();
    const qint64 grown = peak_memory::bytes() - before;
    EXPECT_LT(elapsed, 250) << "refusing took " << elapsed << " ms";
    EXPECT_LT(grown, 16 << 20) << "refusing took " << (grown >> 20) << " MiB";

    const QImage shot = png::decode(crafted::black(8192, 8192));
    EXPECT_EQ(shot.size(), QSize(8192, 8192));
    EXPECT_EQ(shot.pixel(8191, 8191), qRgb(0, 0, 0));
}

TEST(PngCodec, RoundTripsPixelsExactly) {
    const struct {
        const char* name;
        QImage image;
        int colourType;
    } cases[] = {
        {"opaque, stored as RGB", sample(301, 257, false), 2},
        {"translucent, stored as RGBA", sample(64, 48, true), 6},
        {"one pixel", sample(1, 1, false), 2},
        {"one row", sample(700, 1, true), 6},
        {"one column", sample(1, 700, false), 2},
        {"many bands", sample(1500, 900, false), 2},
        {"another pixel format", sample(90, 60, true).convertToFormat(QImage::Format_ARGB32_Premultiplied),
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = png::encode(c.image);
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_EQ(int(uchar(bytes[25])), c.colourType);
        EXPECT_EQ(png::decode(bytes), c.image.convertToFormat(QImage::Format_RGBA8888));
    }
    EXPECT_TRUE(png::encode(QImage()).isEmpty());
}

TEST(PngCodec, OutputPassesPngcheck) {
    const QString pngcheck = QStandardPaths::findExecutable(QStringLiteral("pngcheck"));
    if (pngcheck.isEmpty())
        GTEST_SKIP() << "pngcheck is not installed";
    QTemporaryDir dir;
    for (const bool translucent : {false, true}) {
        const QString path =
            dir.filePath(translucent ? QStringLiteral("rgba.png") : QStringLiteral("rgb.png"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png::encode(sample(1200, 700, translucent)));
        file.close();
        QProcess check;
        check.start(pngcheck, {QStringLiteral("-q"), path});
        ASSERT_TRUE(check.waitForFinished());
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
    }
}

// A band's bytes depend on its own rows only, which is what lets a later encoding reuse untouched bands.
TEST(PngCodec, BandsAreIndependentOfTheRest) {
    const QImage before = sample(800, 1400, false);
    const png::Layout layout = png::layoutFor(before);
    ASSERT_GE(layout.bandCount(), 3);
    QImage after = before;
    const int changedBand = 1;
    for (int y = changedBand * layout.bandRows; y < (changedBand + 1) * layout.bandRows; ++y) {
        for (int x = 0; x < 10; ++x)
            after.setPixel(x, y, qRgba(0, 0, 0, 255));
    }

    std::vector<png::Band> bands;
    for (int band = 0; band < layout.bandCount(); ++band) {
        png::Band a = png::encodeBand(before, layout, band);
        png::Band b = png::encodeBand(after, layout, band);
        EXPECT_EQ(a.chunk == b.chunk, band != changedBand) << "band " << band;
        bands.push_back(std::move(b));
    }
    EXPECT_EQ(png::decode(png::assemble(layout, bands)), after);
    EXPECT_EQ(png::assemble(layout, bands), png::encode(after));
}

TEST(PngCodec, WritesTheFileAsPiecesThatMakeTheSameBytes) {
    for (const bool translucent : {false, true}) {
        SCOPED_TRACE(translucent ? "translucent" : "opaque");
        const QImage image = sample(900, 1300, translucent);
        const png::Pixels pixels{image.constBits(), size_t(image.bytesPerLine()), image.width(),
                                 image.height()};
        const png::Layout layout = png::layoutFor(pixels);
        ASSERT_GE(layout.bandCount(), 3);
        QByteArray joined;
        int rowsAsked = 0;
        const bool written = png::writeBands(
            layout,
            [&](int band) {
                rowsAsked += std::min(layout.bandRows, layout.height - band * layout.bandRows);
                return pixels;
            },
            [](int) {},
            [&](std::span<const png::Piece> pieces) {
                for (const png::Piece& piece : pieces)
                    joined.append(reinterpret_cast<const char*>(piece.data()), qsizetype(piece.size()));
                return true;
            });
        EXPECT_TRUE(written);
        EXPECT_EQ(rowsAsked, image.height());
        EXPECT_EQ(joined, png::encode(image));
    }
    // What the writer says is what the call returns.
    const QImage image = sample(20, 20, false);
    const png::Pixels pixels{image.constBits(), size_t(image.bytesPerLine()), image.width(), image.height()};
    EXPECT_FALSE(png::writeBands(
        png::layoutFor(pixels), [&](int) { return pixels; }, [](int) {},
        [](std::span<const png::Piece>) { return false; }));
}

// The X server's words (blue, green, red, unused) make the same file as the same opaque RGBA pixels, at
// widths around every multiple of the four pixels packed at once.
TEST(PngCodec, EncodesServerWordsAsTheirColours) {
    for (int width = 1; width <= 23; ++width) {
        SCOPED_TRACE(width);
        const QImage rgba = sample(width, 9, false, unsigned(width));
        std::vector<unsigned char> words(size_t(width) * 9 * 4);
        for (int y = 0; y < 9; ++y) {
            const uchar* from = rgba.constScanLine(y);
            for (int x = 0; x < width; ++x) {
                unsigned char* word = words.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
                word[0] = from[4 * x + 2];
                word[1] = from[4 * x + 1];
                word[2] = from[4 * x];
                word[3] = uchar(x * 31); // whatever the server leaves there
            }
        }
        const png::Pixels pixels{words.data(), size_t(width) * 4, width, 9, png::Pixels::Order::bgrx};
        QByteArray file;
        ASSERT_TRUE(png::encode(pixels, [&](size_t size) {
            file.resize(qsizetype(size));
            return reinterpret_cast<unsigned char*>(file.data());
        }));
        EXPECT_EQ(file, png::encode(rgba));
    }
}

// A file in the band layout made with zlib rather than our writer: every row filtered with `filterOf(row)`,
// each band compressed on its own or all of them as one stream that may refer back across bands.
QByteArray zlibBanded(const QImage& image, bool oneStream, const std::function<int(int row)>& filterOf) {
    const png::Layout layout = png::layoutFor(image);
    const int bpp = layout.alpha ? 4 : 3;
    const int rowBytes = image.width() * bpp;
    QByteArray raw;
    QByteArray above(rowBytes, '\0');
    for (int y = 0; y < image.height(); ++y) {
        QByteArray row;
        for (int x = 0; x < image.width(); ++x)
            row.append(reinterpret_cast<const char*>(image.constScanLine(y)) + 4 * x, bpp);
        const int filter = filterOf(y);
        raw.append(char(filter));
        for (int i = 0; i < rowBytes; ++i) {
            const uchar left = i >= bpp ? uchar(row[i - bpp]) : 0, up = uchar(above[i]);
            raw.append(char(uchar(row[i]) - (filter == 1 ? left : filter == 2 ? up : 0)));
        }
        above = row;
    }
    z_stream stream{};
    QByteArray file = QByteArray("\x89PNG\r\n\x1a\n", 8);
    QByteArray header(13, '\0');
    qToBigEndian(quint32(image.width()), header.data());
    qToBigEndian(quint32(image.height()), header.data() + 4);
    header[8] = 8;
    header[9] = char(layout.alpha ? 6 : 2);
    file += crafted::chunk("IHDR", header) + crafted::chunk("IDAT", QByteArray("\x78\x01", 2));
    const qsizetype bandBytes = qsizetype(layout.bandRows) * (rowBytes + 1);
    for (qsizetype at = 0; at < raw.size(); at += bandBytes) {
        if (at == 0 || !oneStream) {
            if (at)
                deflateEnd(&stream);
            stream = {};
            deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        }
        QByteArray band = raw.mid(at, bandBytes);
        QByteArray out(band.size() * 2 + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(band.data());
        stream.avail_in = uInt(band.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        deflate(&stream, Z_SYNC_FLUSH);
        out.resize(out.size() - qsizetype(stream.avail_out));
        file += crafted::chunk("IDAT", out);
    }
    deflateEnd(&stream);
    QByteArray trailer("\x03\x00", 2);
    trailer.resize(6);
    qToBigEndian(quint32(adler32(1, reinterpret_cast<const Bytef*>(raw.constData()), uInt(raw.size()))),
                 trailer.data() + 2);
    return file + crafted::chunk("IDAT", trailer) + crafted::chunk("IEND", {});
}

// Files in bands are read band by band on every core, but only when each band stands on its own; any
// other arrangement of the same chunks is read by the general reader, with the same pixels.
TEST(PngCodec, ReadsBandsThatStandAloneAndLeavesTheRestToTheGeneralReader) {
    const QImage opaque = sample(700, 1300, false), translucent = sample(500, 1300, true);
    const int bandRows = png::layoutFor(opaque).bandRows;
    // None, Sub and Up in turn; a band's first row never refers to the one above.
    const auto alternating = [&](int row) { return row % bandRows == 0 ? 0 : row % 3; };
    const struct {
        const char* name;
        QImage image;
        QByteArray file;
        bool inBands;
    } cases[] = {
        {"our writer, opaque", opaque, png::encode(opaque), true},
        {"our writer, translucent", translucent, png::encode(translucent), true},
        {"zlib, a stream per band", opaque, zlibBanded(opaque, false, alternating), true},
        {"zlib, one stream across the bands", opaque, zlibBanded(opaque, true, alternating), false},
        {"a band's first row refers to the band above", opaque,
         zlibBanded(opaque, false, [&](int row) { return row == 2 * bandRows ? 2 : alternating(row); }),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(png::layoutFor(c.image).bandCount(), 3);
        png::Bands bands;
        const QImage image = png::decode(c.file, &bands);
        EXPECT_EQ(image, c.image.convertToFormat(QImage::Format_RGBA8888));
        EXPECT_EQ(QImage::fromData(c.file, "PNG").convertToFormat(QImage::Format_RGBA8888), image);
        EXPECT_EQ(bands.bands.size(), c.inBands ? std::size_t(png::layoutFor(c.image).bandCount()) : 0u);
        if (c.inBands) {
            EXPECT_EQ(png::assemble(bands.layout, bands.bands), c.file) << "the bands are the file's own";
        }
    }
}

// Encodings on several threads at once each get their own bytes, however the worker threads are shared.
TEST(PngCodec, ConcurrentEncodingsStayApart) {
    std::vector<QImage> images;
    for (unsigned seed = 1; seed <= 4; ++seed)
        images.push_back(sample(400 + int(seed) * 7, 1400, seed % 2 == 0, seed));
    std::vector<QByteArray> results(images.size());
    for (int round = 0; round < 25; ++round) {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < images.size(); ++i)
            threads.emplace_back([&, i] { results[i] = png::encode(images[i]); });
        for (std::thread& thread : threads)
            thread.join();
        for (std::size_t i = 0; i < images.size(); ++i)
            ASSERT_EQ(png::decode(results[i]), images[i]) << "image " << i << ", round " << round;
    }
}


// The buffers the codec's threads keep after a large image go back on request, also while other threads
// encode, and the next encoding builds them again to the same bytes.
TEST(PngCodec, KeptBuffersGoBackOnRequest) {
    // Noise does not compress: every thread's output buffer ends up about as large as its share of pixels.
    QImage noise(3000, 2000, QImage::Format_RGBA8888);
    std::mt19937 random(3);
    for (int y = 0; y < noise.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            row[x] = random() | 0xff000000u;
    }
    const QByteArray first = png::encode(noise);
    const qint64 kept = peak_memory::residentBytes();
    png::releaseWorkspaces();
    const qint64 released = peak_memory::residentBytes();
    EXPECT_GT(kept - released, qint64(16) << 20) << "kept " << kept << " bytes, then " << released;

    std::atomic<bool> done{false};
    std::thread releasing([&] {
        while (!done)
            png::releaseWorkspaces();
    });
    const QImage small = sample(640, 900, true);
    const QByteArray smallFirst = png::encode(small);
    for (int round = 0; round < 20; ++round)
        EXPECT_EQ(png::encode(small), smallFirst) << "round " << round;
    done = true;
    releasing.join();
    EXPECT_EQ(png::encode(noise), first);
}
