/*
 * Checks how marks record a drag, derive their sizes and rectangle, and look once painted. The
 * pixel tests build marks, paint them on a fresh white image through paintMarks, then sample
 * single pixels at points given in the marks' own coordinates, with y growing upwards from the
 * bottom edge. Samples well inside or clear of a shape are compared exactly, while antialiased or
 * blended ones get a tolerance. Expected positions follow from the image size, since line widths,
 * arrow heads and label text scale with it.
 */
#include "annotation/mark.h"

#include <QImage>
#include <cmath>
#include <gtest/gtest.h>

using platform::Point;
using platform::Size;
using namespace Qt::StringLiterals;

namespace {

// A failed paint is recorded without stopping the test, because EXPECT is non-fatal; the image is
// returned either way. Fractions in the size are cut off.
QImage render(Size size, const std::vector<Mark>& marks) {
    QImage image(int(size.width), int(size.height), QImage::Format_RGBA8888);
    image.fill(Qt::white);
    EXPECT_TRUE(paintMarks(image, marks));
    return image;
}

// The pixel whose square holds the point, in the image's y-up space.
QColor at(const QImage& image, double x, double y) {
    // In an image 200 high, y = 60.5 floors to 60 and lands in row 139, while 59.5 lands in row
    // 140, just below it. A whole number therefore names the pixel above and to the right of that
    // grid point.
    return image.pixelColor(int(std::floor(x)), image.height() - 1 - int(std::floor(y)));
}

// The tolerance applies to each channel separately, alpha included, and a difference equal to it
// still passes.
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

const QColor white(Qt::white);

// The ink laid over white at the marker's opacity.
QColor translucentOverWhite(Ink ink) {
    const QColor c = color(ink);
    // A channel of 0 becomes 148 (255 × 0.58 = 147.9) and one of 255 stays 255.
    auto mix = [](int channel) { return int(std::lround(channel * 0.42 + 255 * 0.58)); };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

Mark simple(Tool tool, Point from, Point to, Ink ink = Ink::red,
            StrokeWeight weight = StrokeWeight::regular) {
    return Mark(tool, from, to, QString(), ink, weight);
}

} // namespace

TEST(Mark, ExtendRecordsEveryChangeOfPositionForFreehandToolsOnly) {
    const Point a{10, 10}, b{20, 15};
    for (Tool tool : allCases<Tool>()) {
        SCOPED_TRACE(rawValue(tool).toStdString());
        Mark mark(tool, a, a, QString(), Ink::red);
        // Extending to the point where the mark already ends must add nothing, even for freehand
        // tools.
        mark.extend(a);
        EXPECT_TRUE(mark.points.empty());
        // The second b repeats the current end and is dropped, but the later return to b counts as
        // a change, so a freehand mark keeps b, a, b. The starting point stays in from and never
        // enters points.
        for (Point p : {b, b, a, b})
            mark.extend(p);
        EXPECT_EQ(mark.to, b);
        EXPECT_EQ(mark.from, a);
        const std::vector<Point> expected =
            isFreehand(tool) ? std::vector<Point>{b, a, b} : std::vector<Point>{};
        EXPECT_EQ(mark.points, expected);
    }
}

TEST(Mark, ConstructionDefaultsToRegularWeight) {
    const Mark mark(Tool::text, {1, 2}, {1, 2}, u"Подпись"_s, Ink::blue);
    EXPECT_EQ(mark.weight, StrokeWeight::regular);
    EXPECT_TRUE(mark.points.empty());
}

TEST(Mark, SizesFollowTheImage) {
    const Size small{300, 200};
    // The expected units fit 1/160 of the height with a floor of 3: 1000 / 160 = 6.25 and 480 /
    // 160 = 3, while 200 / 160 = 1.25 is raised to 3. Thin is two thirds of the unit and thick is
    // twice the unit.
    EXPECT_EQ(Mark::strokeUnit(small), 3);
    EXPECT_EQ(simple(Tool::line, {}, {}, Ink::red, StrokeWeight::thin).lineWidth(small), 2);
    EXPECT_EQ(simple(Tool::line, {}, {}, Ink::red, StrokeWeight::thick).lineWidth(small), 6);
    EXPECT_EQ(Mark::labelFontSize(small), 18);
    EXPECT_EQ(Mark::strokeUnit({2000, 480}), 3);

    const Size large{1600, 1000};
    EXPECT_EQ(Mark::strokeUnit(large), 6.25);
    EXPECT_EQ(simple(Tool::line, {}, {}).lineWidth(large), 6.25);
    // Two thirds of 6.25 has no exact binary form, so this comparison allows for rounding; the
    // other values are exact.
    EXPECT_DOUBLE_EQ(simple(Tool::line, {}, {}, Ink::red, StrokeWeight::thin).lineWidth(large), 6.25 * 2 / 3);
    EXPECT_EQ(simple(Tool::line, {}, {}, Ink::red, StrokeWeight::thick).lineWidth(large), 12.5);

    EXPECT_EQ(Mark::arrowHeadLength(20, 6.25), 9);
    // 0.45 × 800 would be 360, so the limit of five line widths takes over.
    EXPECT_EQ(Mark::arrowHeadLength(800, 6.25), 31.25);
}

TEST(Mark, RectIsNormalisedFromEitherCorner) {
    const Mark down = simple(Tool::box, {40, 90}, {110, 30});
    const Mark up = simple(Tool::box, {110, 30}, {40, 90});
    // The origin is the smaller x and y of the two corners, (40, 30), and the size is the distance
    // between them, 110 - 40 by 90 - 30.
    EXPECT_EQ(down.rect(), platform::Rect(40, 30, 70, 60));
    EXPECT_EQ(up.rect(), down.rect());
    EXPECT_EQ(render({200, 150}, {down}), render({200, 150}, {up}));
}

TEST(Mark, LineWidthsInPixels) {
    // A horizontal line along y = 100 covers whole pixel rows on either side of it.
    const struct {
        StrokeWeight weight;
        // Whole rows covered on each side: the widths here are 2, 3 and 6 pixels. Regular reaches
        // 1.5 rows, so its second row is only half covered and is not sampled.
        int halfRows;
    } rows[] = {{StrokeWeight::thin, 1}, {StrokeWeight::regular, 1}, {StrokeWeight::thick, 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(rawValue(row.weight).toStdString());
        const QImage image =
            render({300, 200}, {simple(Tool::line, {50, 100}, {250, 100}, Ink::blue, row.weight)});
        EXPECT_TRUE(near(at(image, 150, 100 + row.halfRows - 0.5), color(Ink::blue)));
        EXPECT_TRUE(near(at(image, 150, 100 - row.halfRows + 0.5), color(Ink::blue)));
        // For the regular line this is y = 102.5, past the half-covered row that ends the stroke
        // at 101.5.
        EXPECT_EQ(at(image, 150, 100 + row.halfRows + 1.5), white);
        EXPECT_EQ(at(image, 150, 100 - row.halfRows - 1.5), white);
        // Round caps reach half the width beyond each end.
        EXPECT_FALSE(near(at(image, 250.5, 100.5), white, 20));
        EXPECT_EQ(at(image, 250 + row.halfRows + 2.5, 100.5), white);
    }
}

TEST(Mark, DotsWhenTheDragNeverMoved) {
    const Size size{300, 200};
    // Pencil: a dot as wide as the line (3 pixels).
    const QImage pencil = render(size, {simple(Tool::pencil, {100.5, 100.5}, {100.5, 100.5}, Ink::green)});
    EXPECT_EQ(at(pencil, 100.5, 100.5), color(Ink::green));
    EXPECT_EQ(at(pencil, 103.5, 100.5), white);
    EXPECT_EQ(at(pencil, 100.5, 97.5), white);

    // Marker: four times as wide (12 pixels) and translucent.
    const QImage marker = render(size, {simple(Tool::marker, {100.5, 100.5}, {100.5, 100.5}, Ink::yellow)});
    EXPECT_TRUE(near(at(marker, 100.5, 100.5), translucentOverWhite(Ink::yellow)));
    // The dot has a radius of 6 and spans 94.5 to 106.5, so pixel 104 is fully covered and pixel
    // 108 is clear of it.
    EXPECT_TRUE(near(at(marker, 104.5, 100.5), translucentOverWhite(Ink::yellow)));
    EXPECT_TRUE(near(at(marker, 100.5, 96.5), translucentOverWhite(Ink::yellow)));
    EXPECT_EQ(at(marker, 108.5, 100.5), white);
}

TEST(Mark, MarkerTrailIsOneTranslucentLayerWhereItCrossesItself) {
    Mark trail = simple(Tool::marker, {50, 100}, {50, 100}, Ink::green);
    // The trail doubles back over x 150 to 250 and over y 40 to 100, and crosses itself at (150,
    // 100). Blending each segment separately would darken those places: an ink channel of 0 would
    // drop from 148 to about 86, far outside the tolerance.
    for (Point p : {Point{250, 100}, Point{150, 100}, Point{150, 40}, Point{150, 160}})
        trail.extend(p);
    const QImage image = render({300, 200}, {trail});
    const QColor once = translucentOverWhite(Ink::green);
    // The only sample on a stretch drawn once; the next three lie where the trail overlaps itself.
    EXPECT_TRUE(near(at(image, 100.5, 100.5), once));
    EXPECT_TRUE(near(at(image, 200.5, 100.5), once));
    EXPECT_TRUE(near(at(image, 150.5, 100.5), once));
    EXPECT_TRUE(near(at(image, 150.5, 60.5), once));
}

TEST(Mark, ArrowHeadIsOpenAndSizedByLengthAndWidth) {
    const Size size{1600, 1000};
    const double w = 6.25;
    // Head length 0.45 × 20 = 9 for a short arrow, 5 × w = 31.25 for a long one.
    const struct {
        const char* name;
        Point from, to;
        double head;
    } cases[] = {{"short", {100, 500}, {120, 500}, 9}, {"long", {100, 500}, {900, 500}, 31.25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = render(size, {simple(Tool::arrow, c.from, c.to, Ink::red)});
        for (double side : {-0.52, 0.52}) {
            // Steps back from the tip along a barb, which leaves the shaft at 0.52 radians, about
            // 30 degrees. Both arrows point right, so subtracting the cosine moves back towards
            // the tail and the sign of side picks the barb.
            auto along = [&](double distance) {
                return at(image, c.to.x - distance * std::cos(side), c.to.y - distance * std::sin(side));
            };
            EXPECT_TRUE(near(along(c.head - 1), color(Ink::red), 30)) << side;
            // Half the line width leaves room for the barb's end, and 3 more pixels clear its soft
            // edge.
            EXPECT_EQ(along(c.head + w / 2 + 3), white) << side;
        }
    }
    // Open: between the shaft and a barb of the long arrow nothing is filled.
    const QImage image = render(size, {simple(Tool::arrow, {100, 500}, {900, 500}, Ink::red)});
    // At 25 pixels behind the tip the shaft reaches 3.1 above its axis and the barb's inner edge
    // is more than 10 above it, so a sample at 6.5 falls in the gap. A filled head would colour
    // it.
    EXPECT_EQ(at(image, 875, 506.5), white);
    EXPECT_EQ(at(image, 875, 493.5), white);
}

TEST(Mark, BoxStrokesTheEdgesOnly) {
    // Thick on this image: 6 pixels wide, 3 on either side of the edge.
    const QImage image =
        render({300, 200}, {simple(Tool::box, {50, 40}, {250, 160}, Ink::orange, StrokeWeight::thick)});
    // The left edge at x = 50 is stroked from 47 to 53, making pixel 47 the outermost one covered
    // and 46 the first one free.
    EXPECT_EQ(at(image, 47.5, 100.5), color(Ink::orange));
    EXPECT_EQ(at(image, 150.5, 162.5), color(Ink::orange));
    // Mitred corners: the outermost corner pixel is covered, which a rounded join would leave out.
    EXPECT_EQ(at(image, 47.5, 37.5), color(Ink::orange));
    EXPECT_EQ(at(image, 46.5, 100.5), white);
    EXPECT_EQ(at(image, 150.5, 100.5), white);
    EXPECT_EQ(at(image, 150.5, 164.5), white);
}

TEST(Mark, CoverIsOpaqueBlackWhateverTheInk) {
    for (Ink ink : {Ink::white, Ink::yellow, Ink::red}) {
        // Dragged from the upper right to the lower left, so the fill also has to cope with
        // reversed corners. It must cover exactly x 100 to 200 and y 50 to 150, with no outline
        // beyond.
        const QImage image = render({300, 200}, {simple(Tool::cover, {200, 150}, {100, 50}, ink)});
        EXPECT_EQ(at(image, 100.5, 50.5), QColor(Qt::black));
        EXPECT_EQ(at(image, 199.5, 149.5), QColor(Qt::black));
        EXPECT_EQ(at(image, 99.5, 100), white);
        EXPECT_EQ(at(image, 200.5, 100), white);
    }
}

TEST(Mark, LabelLettersOnABoxOfTheInk) {
    const struct {
        Ink ink;
        QColor letters;
    } cases[] = {
        {Ink::yellow, Qt::black}, {Ink::blue, Qt::white}, {Ink::red, Qt::white}, {Ink::green, Qt::black}};
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.ink).toStdString());
        const Mark label(Tool::text, {40, 60}, {40, 60}, u"Привет, мир"_s, c.ink);
        const QImage image = render({300, 200}, {label});
        // The box starts at the label's point, its lower left, and rises about the 18-pixel size.
        EXPECT_EQ(at(image, 40.5, 60.5), color(c.ink));
        EXPECT_EQ(at(image, 39.5, 60.5), white);
        EXPECT_EQ(at(image, 40.5, 59.5), white);
        int height = 0;
        // Climbs the box's leftmost column, which the letters must leave free, until the colour
        // changes. A missing box gives a height of 0 and fails the lower bound.
        while (at(image, 40.5, 60.5 + height) == color(c.ink))
            ++height;
        EXPECT_GE(height, 18);
        EXPECT_LE(height, 26);
        // Inside the box: the ink with letters of the other colour on it.
        int inkPixels = 0, letterPixels = 0;
        // The box's outermost rows and its left column are left out of the count.
        for (int y = 61; y < 60 + height - 1; ++y) {
            for (int x = 41; x < 140; ++x) {
                const QColor pixel = at(image, x, y);
                inkPixels += pixel == color(c.ink);
                // Letter edges blend into the ink, so pixels close to the letter colour count too;
                // those blended further count as neither.
                letterPixels += near(pixel, c.letters, 40);
            }
        }
        EXPECT_GT(inkPixels, 500);
        EXPECT_GT(letterPixels, 100);
    }
}

TEST(Mark, LabelIsUpright) {
    // "Т" has its bar at the top: upright, the upper half of the letter holds most of its pixels.
    const QImage image = render({300, 200}, {Mark(Tool::text, {40, 60}, {40, 60}, u"Т"_s, Ink::blue)});
    // Ends one past the last ink pixel of the box's bottom row, which serves as the exclusive
    // right limit for the scan below.
    int right = 40;
    while (at(image, right + 0.5, 60.5) == color(Ink::blue))
        ++right;
    int top = -1, bottom = -1;
    std::vector<int> rowCounts(200, 0);
    for (int y = 60; y < 100; ++y) {
        for (int x = 40; x < right; ++x)
            rowCounts[std::size_t(y)] += near(at(image, x, y), Qt::white, 40);
        if (rowCounts[std::size_t(y)] > 0) {
            bottom = bottom < 0 ? y : bottom;
            top = y;
        }
    }
    ASSERT_GT(top, bottom);
    int upper = 0, lower = 0;
    for (int y = bottom; y <= top; ++y)
        (2 * y > top + bottom ? upper : lower) += rowCounts[std::size_t(y)];
    EXPECT_GT(upper, 2 * lower);
}
