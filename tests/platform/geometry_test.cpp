/*
 * Checks rectangle arithmetic and the conversion between a bottom-left origin and Qt's top-left
 * one. Sizes may be negative, and the edge accessors are expected to give the same answers as the
 * standardized form.
 */
#include "platform/geometry.h"

#include <gtest/gtest.h>

using platform::Point;
using platform::Rect;

TEST(Geometry, EdgesOfStandardisedRectangles) {
    const Rect r(10, 20, -4, -6); // a drag from upper right to lower left
    EXPECT_EQ(r.minX(), 6);
    EXPECT_EQ(r.maxX(), 10);
    EXPECT_EQ(r.minY(), 14);
    EXPECT_EQ(r.maxY(), 20);
    EXPECT_EQ(r.standardized(), Rect(6, 14, 4, 6));
    EXPECT_EQ(r.midX(), 8);
    EXPECT_EQ(r.midY(), 17);
}

TEST(Geometry, IntegralGrowsToWholeNumbers) {
    // The near edges round down and the far edges round up: 10.4 + 99.3 = 109.7 becomes 110, and
    // 110 - 10 gives width 100. Rounding the size alone could cut off the far edge.
    EXPECT_EQ(Rect(10.4, 20.6, 99.3, 50.1).integral(), Rect(10, 20, 100, 51));
    EXPECT_EQ(Rect(-0.5, -1.5, 1, 1).integral(), Rect(-1, -2, 2, 2));
    EXPECT_EQ(Rect(3, 4, 5, 6).integral(), Rect(3, 4, 5, 6));
}

TEST(Geometry, IntersectionContainmentAndUnion) {
    const Rect a(0, 0, 100, 50);
    EXPECT_TRUE(a.intersects(Rect(99, 49, 10, 10)));
    EXPECT_FALSE(a.intersects(Rect(100, 0, 10, 10))); // touching edges do not intersect
    EXPECT_FALSE(a.intersects(Rect(10, 10, 0, 5)));   // nor does an empty rectangle
    EXPECT_EQ(a.intersection(Rect(50, 25, 100, 100)), Rect(50, 25, 50, 25));
    EXPECT_EQ(a.intersection(Rect(200, 0, 1, 1)), Rect());
    EXPECT_TRUE(a.contains(Point{0, 0}));
    // A point on the far edge is outside, while a rectangle that shares that edge is still
    // contained.
    EXPECT_FALSE(a.contains(Point{100, 10}));
    EXPECT_TRUE(a.contains(Rect(0, 0, 100, 50)));
    EXPECT_FALSE(a.contains(Rect(0, 0, 101, 50)));
    // Spans x from -10 to 100 and y from 0 to 60.
    EXPECT_EQ(a.united(Rect(-10, 40, 5, 20)), Rect(-10, 0, 110, 60));
    EXPECT_EQ(a.insetBy(10, 5), Rect(10, 5, 80, 40));
}

TEST(Geometry, FlipsAtTheEdgeToQt) {
    // In a 400-point-high view, a rectangle 10 above the bottom is 340 below the top.
    const Rect r(20, 10, 30, 50);
    EXPECT_EQ(platform::toQt(r, 400), QRectF(20, 340, 30, 50));
    EXPECT_EQ(platform::fromQt(QRectF(20, 340, 30, 50), 400), r);
    // A point has no height to subtract, so y = 0 maps to 400 - 0.
    EXPECT_EQ(platform::toQt(Point{5, 0}, 400), QPointF(5, 400));
    EXPECT_EQ(platform::fromQt(QPointF(5, 400), 400), (Point{5, 0}));
}
