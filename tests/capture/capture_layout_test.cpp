#include "capture/capture_layout.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>

using platform::Rect;
using platform::Size;

namespace platform {
void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}
} // namespace platform

namespace {

using namespace capture;

constexpr int toolCount = 11;
// Save, copy, share and cancel as a bar measures them: {with label, as drawn in a narrow area}.
const QList<ActionButtonWidths> actionWidths{{110, 110}, {112, 34}, {90, 34}, {34, 34}};
const Size labelledActionBar{374, 46};

// A 1920 × 1080 display without reserved edges.
const Rect display(0, 0, 1920, 1080);
const Rect displayArea = layoutArea(std::nullopt, display);

TEST(CaptureLayout, AreaIsTheUsablePartInsetBySix) {
    EXPECT_EQ(displayArea, Rect(6, 6, 1908, 1068));
    // A panel at the top reserves 40 points; a visible frame reaching past the surface is cut to it.
    EXPECT_EQ(layoutArea(Rect(0, 0, 1920, 1040), display), Rect(6, 6, 1908, 1028));
    EXPECT_EQ(layoutArea(Rect(-100, 0, 3000, 1080), display), Rect(6, 6, 1908, 1068));
}

TEST(CaptureLayout, MainBarShapeFollowsTheRoomBesideTheActionBar) {
    struct Case {
        const char* name;
        double room;
        int columns, rows;
        Size size;
    };
    const Case cases[] = {
        {"372 points hold one column", 372, 1, 11, {44, 372}},
        {"more room changes nothing", 1000, 1, 11, {44, 372}},
        {"one point less needs two columns", 371, 2, 6, {80, 212}},
        {"200 points give three columns of four", 200, 3, 4, {116, 148}},
        {"84 points give two rows", 84, 6, 2, {224, 84}},
        {"below 84 one row", 83, 11, 1, {404, 52}},
        {"no room at all still one row", -40, 11, 1, {404, 52}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MainBarShape shape = mainBarShape(toolCount, c.room);
        EXPECT_EQ(shape.columns, c.columns);
        EXPECT_EQ(shape.rows, c.rows);
        EXPECT_EQ(shape.size, c.size);
    }
}

TEST(CaptureLayout, MainBarButtonsGoDownColumnsWithGroupSeparators) {
    const QList<int> groups{1, 8};
    const MainBarLayout column = mainBarLayout(toolCount, 11, 372, groups);
    ASSERT_EQ(column.buttons.size(), toolCount);
    EXPECT_EQ(column.buttons[0], Rect(5, 337, 34, 30));
    EXPECT_EQ(column.buttons[1], Rect(5, 299, 34, 30)) << "lowered by the gap and the group break";
    EXPECT_EQ(column.buttons[7], Rect(5, 107, 34, 30));
    EXPECT_EQ(column.buttons[8], Rect(5, 69, 34, 30));
    EXPECT_EQ(column.buttons[10], Rect(5, 5, 34, 30)) << "the last button ends 5 above the bottom";
    EXPECT_EQ(column.separators, (QList<Rect>{{10, 332, 24, 1}, {10, 102, 24, 1}}));

    // Three columns of four: the colour button starts the third column and gets no separator.
    const MainBarLayout grid = mainBarLayout(toolCount, 4, 148, groups);
    EXPECT_EQ(grid.buttons[3], Rect(5, 11, 34, 30));
    EXPECT_EQ(grid.buttons[4], Rect(41, 113, 34, 30));
    EXPECT_EQ(grid.buttons[8], Rect(77, 113, 34, 30));
    EXPECT_EQ(grid.separators, (QList<Rect>{{10, 108, 24, 1}}));

    const MainBarLayout row = mainBarLayout(toolCount, 1, 52, groups);
    EXPECT_EQ(row.buttons[10], Rect(365, 17, 34, 30));
    EXPECT_TRUE(row.separators.isEmpty());
}

TEST(CaptureLayout, ActionBarShowsLabelsOnlyWhenTheAreaHoldsThem) {
    const ActionBarLayout wide = actionBarLayout(actionWidths, 374);
    EXPECT_TRUE(wide.labelled);
    EXPECT_EQ(wide.buttons,
              (QList<Rect>{{5, 5, 110, 36}, {119, 5, 112, 36}, {235, 5, 90, 36}, {335, 5, 34, 36}}));
    EXPECT_EQ(wide.separators, (QList<Rect>{{331, 11, 1, 24}}));
    EXPECT_EQ(wide.size, labelledActionBar);

    // One point narrower: save keeps its label, the others shrink to their icons.
    const ActionBarLayout narrow = actionBarLayout(actionWidths, 373);
    EXPECT_FALSE(narrow.labelled);
    EXPECT_EQ(narrow.buttons,
              (QList<Rect>{{5, 5, 110, 36}, {119, 5, 34, 36}, {157, 5, 34, 36}, {201, 5, 34, 36}}));
    EXPECT_EQ(narrow.separators, (QList<Rect>{{197, 11, 1, 24}}));
    EXPECT_EQ(narrow.size, (Size{240, 46}));
}

TEST(CaptureLayout, BarPlacement) {
    struct Case {
        const char* name;
        Rect area;
        Rect selection;
        Rect actions;
        Rect tools;
        int rows;
    };
    const Case cases[] = {
        // Below and right-aligned; the main bar one column to the right, its bottom level with the
        // selection's: nothing covered, so the search ends there.
        {"small selection in the middle",
         displayArea,
         {800, 400, 300, 200},
         {726, 348, 374, 46},
         {1106, 400, 44, 372},
         11},
        {"touching the bottom goes above",
         displayArea,
         {800, 0, 300, 200},
         {726, 206, 374, 46},
         {1106, 6, 44, 372},
         11},
        {"at the right edge the main bar goes left",
         displayArea,
         {1500, 400, 420, 200},
         {1540, 348, 374, 46},
         {1450, 400, 44, 372},
         11},
        // No outside place: the action bar inside at the lower right, and the first main bar position
        // beside it, as every one covers the selection equally.
        {"whole display", displayArea, display, {1540, 6, 374, 46}, {1490, 6, 44, 372}, 11},
        {"a short area gives one row",
         {6, 6, 1908, 120},
         {300, 30, 600, 40},
         {526, 76, 374, 46},
         {906, 30, 404, 52},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<BarPlacement> placement =
            placeBars(c.area, c.selection, labelledActionBar, toolCount);
        ASSERT_TRUE(placement);
        EXPECT_EQ(placement->actions, c.actions);
        EXPECT_EQ(placement->tools, c.tools);
        EXPECT_EQ(placement->rows, c.rows);
    }
}

TEST(CaptureLayout, NoPlacementWhenEveryMainBarPositionMeetsTheActionBar) {
    // An area hardly larger than the action bar leaves the main bar nowhere else.
    EXPECT_FALSE(placeBars({6, 6, 380, 50}, {0, 0, 392, 62}, labelledActionBar, toolCount));
}

// The frames after a small selection's bars are placed, with the colour and weight buttons of the
// one-column main bar.
EditFrames middleFrames() {
    return {displayArea, {800, 400, 300, 200}, {1106, 400, 44, 372}, {726, 348, 374, 46}};
}
const Rect colorAnchor(5, 69, 34, 30);
const Rect weightAnchor(5, 37, 34, 30);

TEST(CaptureLayout, PopupsOpenBesideTheMainBarCentredOnTheirButton) {
    const EditFrames frames = middleFrames();
    const PopupSide side = popupSide(7, frames);
    EXPECT_TRUE(side.preferRight);
    EXPECT_EQ(side.columns, 7);
    const PopupLayout colors = colorPopupLayout(7, colorAnchor, side, frames);
    EXPECT_EQ(colors.frame, Rect(1156, 465, 206, 38));
    EXPECT_EQ(colors.buttons.first(), Rect(5, 5, 28, 28));
    EXPECT_EQ(colors.buttons.last(), Rect(173, 5, 28, 28));

    const PopupLayout weights = weightPopupLayout(3, 100, weightAnchor, side, frames);
    EXPECT_EQ(weights.frame, Rect(1156, 400.5, 110, 103));
    EXPECT_EQ(weights.buttons, (QList<Rect>{{5, 67, 100, 31}, {5, 36, 100, 31}, {5, 5, 100, 31}}));
}

TEST(CaptureLayout, PopupSideAndFallbacks) {
    // The main bar wholly left of a selection at the right edge: the popups open to its left.
    const EditFrames right{displayArea, {1500, 400, 420, 200}, {1450, 400, 44, 372}, {1540, 348, 374, 46}};
    const PopupSide left = popupSide(7, right);
    EXPECT_FALSE(left.preferRight);
    EXPECT_EQ(left.columns, 7);
    EXPECT_EQ(colorPopupLayout(7, colorAnchor, left, right).frame, Rect(1238, 465, 206, 38));

    // Over the whole display every place covers the selection: the first that avoids both bars is taken.
    const EditFrames whole{displayArea, display, {1490, 6, 44, 372}, {1540, 6, 374, 46}};
    EXPECT_EQ(popupFrame({206, 38}, colorAnchor, true, whole), Rect(1540, 71, 206, 38));

    // A narrow area: the seven chips in a row do not fit, five columns do.
    const EditFrames narrow{{6, 6, 150, 1068}, {10, 300, 100, 200}, {112, 300, 44, 372}, {6, 248, 150, 46}};
    EXPECT_FALSE(popupFrame({206, 38}, colorAnchor, true, narrow)) << "wider than the area";
    const PopupLayout colors = colorPopupLayout(7, colorAnchor, {true, 7}, narrow);
    EXPECT_EQ(colors.frame.size, (Size{150, 66}));
    EXPECT_EQ(colors.buttons[4], Rect(117, 33, 28, 28));
    EXPECT_EQ(colors.buttons[5], Rect(5, 5, 28, 28));
    // The side's own count comes first when it can be placed.
    const PopupSide narrowSide = popupSide(7, narrow);
    EXPECT_FALSE(narrowSide.preferRight);
    EXPECT_EQ(narrowSide.columns, 3);
    EXPECT_EQ(colorPopupLayout(7, colorAnchor, narrowSide, narrow).frame, Rect(12, 148, 94, 94));

    // Too wide for the area: the weight popup goes to the area's lower left.
    const PopupLayout weights = weightPopupLayout(3, 200, weightAnchor, narrowSide, narrow);
    EXPECT_EQ(weights.frame, Rect(6, 6, 210, 103));

    // Nowhere at all: the colour popup keeps one row at the lower left.
    const EditFrames cramped{{6, 6, 150, 30}, {6, 6, 150, 30}, {6, 6, 44, 30}, {60, 6, 96, 30}};
    const PopupLayout row = colorPopupLayout(7, colorAnchor, popupSide(7, cramped), cramped);
    EXPECT_EQ(row.frame, Rect(6, 6, 206, 38));
    EXPECT_EQ(row.buttons.last(), Rect(173, 5, 28, 28));
}

} // namespace
