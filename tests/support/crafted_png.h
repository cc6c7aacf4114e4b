#pragma once

#include <QByteArray>
#include <QtEndian>
#include <stdexcept>
#include <zlib.h>

// Hand-made PNG files for the decoder's limits: every chunk intact, the sizes whatever a test needs.
namespace crafted {

inline QByteArray chunk(const char* type, const QByteArray& body) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    const QByteArray typed = QByteArray(type, 4) + body;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))), crc.data());
    return out + typed + crc;
}

inline QByteArray header(quint32 width, quint32 height, int depth, int colourType) {
    QByteArray body(13, '\0');
    qToBigEndian(width, body.data());
    qToBigEndian(height, body.data() + 4);
    body[8] = char(depth);
    body[9] = char(colourType);
    return chunk("IHDR", body);
}

inline QByteArray file(const QByteArray& header, const QByteArray& compressed) {
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + header + chunk("IDAT", compressed) + chunk("IEND", {});
}

// An intact file whose header claims the given size (8-bit RGBA), with far too little image data behind it.
inline QByteArray claimingSize(quint32 width, quint32 height) {
    const QByteArray data(64, '\0');
    uLongf length = compressBound(uLong(data.size()));
    QByteArray compressed(qsizetype(length), '\0');
    compress(reinterpret_cast<Bytef*>(compressed.data()), &length,
             reinterpret_cast<const Bytef*>(data.constData()), uLong(data.size()));
    compressed.resize(qsizetype(length));
    return file(header(width, height, 8, 6), compressed);
}

// A complete, valid 8-bit grey PNG of the given size, every pixel black. Zero rows deflate about a
// thousandfold, so a file of a few hundred kilobytes declares and really holds a quarter of a billion
// pixels.
inline QByteArray black(quint32 width, quint32 height) {
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("deflateInit");
    QByteArray row(qsizetype(width) + 1, '\0'); // filter type 0, then the samples
    QByteArray out;
    char buffer[1 << 16];
    auto pump = [&](int flush) {
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    for (quint32 y = 0; y < height; ++y) {
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = uInt(row.size());
        pump(Z_NO_FLUSH);
    }
    pump(Z_FINISH);
    deflateEnd(&stream);
    return file(header(width, height, 8, 0), out);
}

} // namespace crafted
