// The desktop itself, before any program of ours runs on it: what the Screenshot portal answers, and where
// the test pointer goes.
#include "desktop.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

// Cuts one output out of an image of the whole layout at `scale` pixels per logical pixel, at the output's
// own resolution.
QImage outputIn(const QImage& whole, int scale, const WaylandSession::Output& output) {
    const QImage part = whole.copy(QRect(output.logical.topLeft() * scale, output.logical.size() * scale));
    if (scale == output.scale)
        return part;
    return part.scaled(output.logical.size() * output.scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

TEST(Desktop, ThePortalScreenshotIsEveryOutputsPattern) {
    REQUIRE_DESKTOP();
    qint64 milliseconds = 0;
    const QImage whole = desktop()->portalScreenshot(&milliseconds);
    ASSERT_FALSE(whole.isNull()) << "the Screenshot portal gave no image";
    const QRect layout = desktop()->layout();
    // One image of the whole layout, at the greatest scale of the outputs.
    ASSERT_EQ(whole.size(), layout.size() * 2);
    for (const WaylandSession::Output& output : desktop()->outputs())
        EXPECT_TRUE(showsPattern(outputIn(whole, 2, output), output, output.logical, output.scale == 2));
    std::printf("portal screenshot of %dx%d pixels in %lld ms\n", whole.width(), whole.height(),
                static_cast<long long>(milliseconds));
}

// The cursor, drawn into the image only where the pointer is, shows that it got there.
TEST(Desktop, ThePointerGoesWhereItIsSentOnEveryOutput) {
    REQUIRE_DESKTOP();
    for (const WaylandSession::Output& output : desktop()->outputs()) {
        const QPoint target = output.logical.center();
        ASSERT_TRUE(desktop()->pointer(
            {QStringLiteral("move"), QString::number(target.x()), QString::number(target.y())}));
        QByteArray ppm;
        ASSERT_TRUE(desktop()->run(QStringLiteral("grim"),
                                   {QStringLiteral("-c"), QStringLiteral("-o"), output.name,
                                    QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")},
                                   &ppm));
        const QImage seen = QImage::fromData(ppm, "PPM").convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(seen.size(), output.pattern.size());
        QRect changed;
        for (int y = 0; y < seen.height(); ++y)
            for (int x = 0; x < seen.width(); ++x)
                if (seen.pixel(x, y) != output.pattern.pixel(x, y))
                    changed |= QRect(x, y, 1, 1);
        ASSERT_FALSE(changed.isEmpty()) << "no cursor on " << output.name.toStdString();
        // The cursor's image starts at the pointer, within its hot spot's reach.
        const QPoint device = (target - output.logical.topLeft()) * output.scale;
        EXPECT_LE((changed.topLeft() - device).manhattanLength(), 8 * output.scale)
            << output.name.toStdString() << ": cursor at " << changed.x() << "," << changed.y()
            << ", pointer at " << device.x() << "," << device.y();
    }
}

} // namespace
