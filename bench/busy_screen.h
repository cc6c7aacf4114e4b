/*
 * Draws a synthetic desktop in two passes: QPainter lays down flat panels, rows of pseudo-random
 * words and a gradient, and once it has ended, noisy patches are written straight into the pixel
 * rows. One generator with a fixed seed feeds the words, colours, indents and noise, so adding or
 * removing a single draw changes what is drawn after it. Text drawing needs a QGuiApplication to
 * exist before the call.
 */
#pragma once

// A deterministic busy desktop for the benchmarks: a dark title bar, a sidebar, an editor and a terminal
// full of small text, a gradient and three photo-like areas with fine noise. Laid out for 5120 × 2880;
// smaller screens get the part that fits.
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>

inline QImage busyScreen(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(QColor(236, 236, 236));
    QPainter painter(&image);
    std::uint32_t seed = 12345;
    // A linear congruential step that wraps modulo 2^32. The low eight bits are shifted out
    // because they repeat with short periods. The result lies in 0 to n - 1, so n must not be 0.
    auto random = [&](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    painter.fillRect(0, 0, width, 56, QColor(50, 52, 58));
    painter.fillRect(0, 56, 520, height - 56, QColor(246, 246, 248));
    painter.fillRect(width - 900, 56, 900, height - 56, QColor(30, 30, 36));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    painter.setFont(font);
    const QString words[] = {
        QStringLiteral("screenshot"), QStringLiteral("annotate"), QStringLiteral("window"),
        QStringLiteral("buffer"),     QStringLiteral("render"),   QStringLiteral("const"),
        QStringLiteral("return"),     QStringLiteral("void"),     QStringLiteral("struct"),
        QStringLiteral("display"),    QStringLiteral("marker"),   QStringLiteral("label"),
        QStringLiteral("filter"),     QStringLiteral("deflate"),  QStringLiteral("thread"),
        QStringLiteral("image"),      QStringLiteral("pixel"),    QStringLiteral("value"),
        QStringLiteral("option"),     QStringLiteral("build")};
    auto phrase = [&](int count, bool code) {
        QString text;
        // The bound 20 must match the number of entries in words. With code set, a count of 6 puts
        // the call suffix after the third and sixth words.
        for (int i = 0; i < count; ++i)
            text += words[random(20)] + (code && i % 3 == 2 ? QStringLiteral("(); ") : QStringLiteral(" "));
        return text;
    };
    for (int y = 80; y < height - 20; y += 16) {
        painter.setPen(QColor(40, 40, 40));
        painter.drawText(24, y, phrase(1 + int(random(8)), false));
        const QString code = phrase(6 + int(random(22)), true);
        painter.setPen(QColor(20 + int(random(60)), 20 + int(random(60)), 20 + int(random(80))));
        painter.drawText(560 + 16 * int(random(6)), y, code);
        painter.setPen(QColor(180 + int(random(70)), 180 + int(random(70)), 180 + int(random(70))));
        painter.drawText(width - 880, y, code.left(110));
        // At full size this column stays empty from 1400 to 2000, leaving room for the photo-like
        // areas, which cover rows 1500 to 1979.
        if (y < 1400 || y > 2000) {
            painter.setPen(QColor(60, 60, 60));
            painter.drawText(2150, y, phrase(10 + int(random(14)), false));
        }
    }
    QLinearGradient gradient(3300, 200, 4100, 700);
    gradient.setColorAt(0, QColor(20, 90, 200));
    gradient.setColorAt(1, QColor(240, 120, 40));
    painter.fillRect(3300, 200, 800, 500, gradient);
    painter.end();
    // The photo-like areas scale with the screen, so that every size has them.
    const int areaWidth = 640 * width / 5120, areaHeight = 480 * height / 2880;
    // At 1920 × 1080 an area is 240 × 180 and the first starts at (787, 562), since integer
    // division rounds down.
    for (int k = 0; k < 3; ++k) {
        const int x0 = (2100 + k * 700) * width / 5120, y0 = 1500 * height / 2880;
        for (int y = 0; y < areaHeight; ++y) {
            uchar* row = image.scanLine(y0 + y) + 4 * x0;
            for (int x = 0; x < areaWidth; ++x) {
                // v stays within 0 to 1. At x = y = k = 0 it is 0.75, giving red 150 to 189 and
                // blue 45 to 84.
                const double v =
                    0.5 + 0.25 * std::sin(x * 0.031 + k) + 0.25 * std::cos(y * 0.047 + x * 0.013);
                row[4 * x] = uchar(std::clamp(v * 200 + random(40), 0.0, 255.0));
                row[4 * x + 1] = uchar(std::clamp(v * 150 + random(40), 0.0, 255.0));
                row[4 * x + 2] = uchar(std::clamp((1 - v) * 180 + random(40), 0.0, 255.0));
                row[4 * x + 3] = 255;
            }
        }
    }
    return image;
}
