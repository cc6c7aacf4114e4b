/*
 * Computes the frames of the edit phase's bars and popups by arithmetic alone, keeping no state
 * between calls. The action bar's size has to be known first, since placeBars tries positions for
 * it around the selection and fits a main bar grid beside each one. Popups come after both bars
 * are placed: popupSide picks a side and a column count, and popupFrame finds a spot clear of the
 * bars. Bar and popup frames are in surface coordinates, while button and separator frames are
 * relative to their own bar or popup.
 */
#include "capture_layout.h"

#include <cmath>
#include <limits>

using platform::Point;
using platform::Rect;
using platform::Size;

namespace capture {

namespace {

// The main bar's grid: buttons 34 × 30, columns 36 apart, rows 32 apart, 5 in from the edges (and 3 more
// at the top and bottom for the group separators).
constexpr double toolWidth = 34;
constexpr double toolHeight = 30;
constexpr double toolGap = 2;
constexpr double padding = 5;
constexpr double groupGap = 6;
constexpr double columnPitch = toolWidth + toolGap;
constexpr double rowPitch = toolHeight + toolGap;
// What the main bar adds to its grid of pitches: the margins and, in height, the two group gaps.
constexpr double mainBarExtraWidth = 2 * padding - toolGap;
// A pitch includes the gap after a button, so the one after the last is taken off again. This
// comes to 20, and the extra width to 8: a single column is 36 + 8 = 44 wide, which is 5 + 34 + 5.
constexpr double mainBarExtraHeight = 2 * padding + 2 * groupGap - toolGap;

// The action bar: buttons 36 high, 4 apart, a separator after the third.
constexpr double actionHeight = 36;
constexpr double actionGap = 4;
constexpr int separatedButtons = 3;

// The popups: chips in 28-point cells, weight rows 31 high, 5 in from the edges.
constexpr double chipCell = 28;
constexpr double weightRow = 31;

// Moves a span of `length` starting at `position` into [low, high]; to `low` when it is too long.
double clamp(double position, double length, double low, double high) {
    // The outer max makes the low end win. In [0, 100], a span of 30 at 90 moves to 70, and one of
    // 120 goes to 0 and sticks out at the high end.
    return std::max(low, std::min(position, high - length));
}
double clampX(const Rect& area, double x, double width) {
    return clamp(x, width, area.minX(), area.maxX());
}
double clampY(const Rect& area, double y, double height) {
    return clamp(y, height, area.minY(), area.maxY());
}

bool insideHorizontally(const Rect& area, double x, double width) {
    return area.minX() <= x && x + width <= area.maxX();
}
bool insideVertically(const Rect& area, double y, double height) {
    return area.minY() <= y && y + height <= area.maxY();
}

double coveredArea(const Rect& a, const Rect& b) {
    const Rect common = a.intersection(b);
    return common.width() * common.height();
}

// The order is the order of preference: below the selection, above it, right of it, left of it,
// then over it. Each outside position is checked only along the axis that was not clamped. The
// last one is added unconditionally, so the list is never empty.
QList<Rect> actionBarCandidates(const Rect& area, const Rect& s, Size bar) {
    const double w = bar.width, h = bar.height;
    QList<Rect> candidates;
    const double rightAligned = clampX(area, s.maxX() - w, w);
    for (const double y : {s.minY() - barSpacing - h, s.maxY() + barSpacing}) {
        if (insideVertically(area, y, h))
            candidates.append({rightAligned, y, w, h});
    }
    const double nearBottom = clampY(area, s.minY() + barSpacing, h);
    for (const double x : {s.maxX() + barSpacing, s.minX() - barSpacing - w}) {
        if (insideHorizontally(area, x, w))
            candidates.append({x, nearBottom, w, h});
    }
    // Inside the selection's lower right corner, when it leaves no room outside.
    candidates.append({rightAligned, nearBottom, w, h});
    return candidates;
}

} // namespace

Rect layoutArea(const std::optional<Rect>& visibleFrame, const Rect& bounds) {
    // Intersected before the inset, so the spacing is kept from whichever edge is nearer, the
    // surface's or the visible frame's.
    const Rect usable = visibleFrame ? visibleFrame->intersection(bounds) : bounds;
    return usable.insetBy(barSpacing, barSpacing);
}

ActionBarLayout actionBarLayout(const QList<ActionButtonWidths>& widths, double areaWidth) {
    // This sum must agree with the loop below. Labelled widths of 80, 90 and 100 give 10 + 6 + 270
    // + 8 = 294, the same width the loop arrives at. With exactly three buttons the separator
    // still follows the last one.
    double labelledWidth = 2 * padding + (widths.size() >= separatedButtons ? groupGap : 0);
    for (const ActionButtonWidths& w : widths)
        labelledWidth += w.labelled;
    labelledWidth += actionGap * std::max<qsizetype>(widths.size() - 1, 0);

    ActionBarLayout layout;
    layout.labelled = areaWidth >= labelledWidth;
    double x = padding;
    for (qsizetype i = 0; i < widths.size(); ++i) {
        const double width = layout.labelled ? widths[i].labelled : widths[i].compact;
        layout.buttons.append({x, padding, width, actionHeight});
        x += width + actionGap;
        if (i + 1 == separatedButtons) {
            // The bar is 46 high, so a line of 24 starting at 11 is centred vertically.
            layout.separators.append({x + 2, 11, 1, 24});
            x += groupGap;
        }
    }
    layout.size = {x - actionGap + padding, actionHeight + 2 * padding};
    return layout;
}

MainBarShape mainBarShape(int buttonCount, double room) {
    // Compared as a double before the conversion to int, as the room can be negative; one row is
    // used even when it does not fit.
    const double fit = std::trunc((room - mainBarExtraHeight) / rowPitch);
    const int rowsFit = fit < 2 ? 1 : int(fit);
    MainBarShape shape;
    const int count = std::max(buttonCount, 1);
    shape.columns = (count + rowsFit - 1) / rowsFit;
    // Rows are recomputed from the columns to even out the grid. Nine buttons with room for eight
    // rows need two columns, and then five rows are enough, instead of a column of eight and one
    // of a single button. That bar is 80 by 180.
    shape.rows = (count + shape.columns - 1) / shape.columns;
    shape.size = {shape.columns * columnPitch + mainBarExtraWidth,
                  shape.rows * rowPitch + mainBarExtraHeight};
    return shape;
}

// The rows and height have to come from the same mainBarShape result. Its height reserves two
// group gaps, so a column with more than two separators would run past the bottom margin.
MainBarLayout mainBarLayout(int buttonCount, int rows, double barHeight, const QList<int>& groupStarts) {
    MainBarLayout layout;
    rows = std::max(rows, 1);
    double top = barHeight - padding;
    for (int i = 0; i < buttonCount; ++i) {
        const int column = i / rows, row = i % rows;
        const double x = column * columnPitch + padding;
        if (row == 0) {
            top = barHeight - padding;
        } else if (groupStarts.contains(i)) {
            // In a bar 180 high the first button spans 145 to 175 and top drops to 143. If a group
            // starts next, its separator lies at 140 and its button spans 107 to 137. The gap
            // moves down the rest of this column only.
            layout.separators.append({x + 5, top - 3, 24, 1});
            top -= groupGap;
        }
        const Rect frame(x, top - toolHeight, toolWidth, toolHeight);
        layout.buttons.append(frame);
        top = frame.minY() - toolGap;
    }
    return layout;
}

std::optional<BarPlacement> placeBars(const Rect& area, const Rect& s, Size actionBar, int toolCount) {
    std::optional<BarPlacement> best;
    double bestScore = std::numeric_limits<double>::infinity();
    for (const Rect& a : actionBarCandidates(area, s, actionBar)) {
        // The main bar can go above or below the action bar, so the larger of the two free heights
        // counts. It differs between candidates, which is why the shape is worked out anew for
        // each one.
        const double room =
            std::max(area.maxY() - a.maxY() - barSpacing, a.minY() - area.minY() - barSpacing);
        const MainBarShape shape = mainBarShape(toolCount, room);
        const double w = shape.size.width, h = shape.size.height;

        QList<double> xs;
        for (const double x : {s.maxX() + barSpacing, s.minX() - barSpacing - w, a.maxX() + barSpacing,
                               a.minX() - barSpacing - w}) {
            if (insideHorizontally(area, x, w))
                xs.append(x);
        }
        // Added without a check, so there is at least one x to try even when no side has room.
        xs.append(clampX(area, s.maxX() - barSpacing - w, w));

        for (const double x : xs) {
            for (const double y : {s.minY(), a.maxY() + barSpacing, a.minY() - barSpacing - h,
                                   s.maxY() + barSpacing, s.minY() - barSpacing - h}) {
                // Clamping can push the bar back onto the action bar, so the overlap is tested on
                // the clamped frame.
                const Rect t(x, clampY(area, y, h), w, h);
                if (t.intersects(a))
                    continue;
                // The bars do not overlap each other here, so no part of the selection is counted
                // twice.
                const double score = coveredArea(a, s) + coveredArea(t, s);
                // Equal scores are skipped, so among ties the earlier and more preferred position
                // stays.
                if (score >= bestScore)
                    continue;
                bestScore = score;
                best = BarPlacement{a, t, shape.rows};
                if (score == 0)
                    return best;
            }
        }
    }
    return best;
}

std::optional<Rect> popupFrame(Size size, const Rect& anchor, bool preferRight, const EditFrames& frames) {
    const double w = size.width, h = size.height;
    const Rect& area = frames.area;
    const Rect& tools = frames.tools;
    const Rect& actions = frames.actions;

    const double right = tools.maxX() + barSpacing, left = tools.minX() - barSpacing - w;
    const double xs[] = {preferRight ? right : left, preferRight ? left : right, tools.midX() - w / 2,
                         area.minX(), area.maxX() - w};
    // The anchor is relative to the main bar, hence the added tools.minY(). With the bar at 100,
    // an anchor centre of 40 and a popup 60 high, y is 110 and the popup's centre 140. Every y is
    // tried before the next x, so the preferred side outranks vertical alignment.
    const double ys[] = {tools.minY() + anchor.midY() - h / 2, actions.maxY() + barSpacing,
                         actions.minY() - barSpacing - h, tools.maxY() + barSpacing,
                         tools.minY() - barSpacing - h};

    std::optional<Rect> fallback;
    for (const double x : xs) {
        for (const double y : ys) {
            const Rect r(clampX(area, x, w), clampY(area, y, h), w, h);
            // A popup larger than the area still sticks out after clamping, so containment has to
            // be tested as well.
            if (!area.contains(r) || r.intersects(actions) || r.intersects(tools))
                continue;
            if (!r.intersects(frames.selection))
                return r;
            // The first position that only covers the selection is remembered, and used once all
            // others have failed to avoid it.
            if (!fallback)
                fallback = r;
        }
    }
    return fallback;
}

PopupSide popupSide(int buttonCount, const EditFrames& frames) {
    const Rect& area = frames.area;
    const Rect& tools = frames.tools;
    const Rect& s = frames.selection;
    const auto fitting = [](double room) {
        // A room of 130 leaves 114 after spacing and padding, enough for 4 cells. Far too little
        // room gives a negative count, which the later limits catch.
        return int(std::trunc((room - barSpacing - 2 * padding) / chipCell));
    };
    const int columnsLeft = std::min(buttonCount, fitting(tools.minX() - area.minX()));
    const int columnsRightRaw = fitting(area.maxX() - tools.maxX());
    const int columnsRight = std::min(buttonCount, columnsRightRaw);

    // The right side is usual; the left wins when the main bar stands left of the selection's right edge
    // and either lies wholly left of it or has more room on the left.
    const bool leftOfSelection =
        tools.minX() < s.maxX() && (tools.maxX() <= s.minX() || columnsRightRaw < columnsLeft);
    PopupSide side;
    if (columnsRight >= 1 && !leftOfSelection) {
        side = {true, columnsRight};
    } else {
        side.preferRight = columnsLeft < 1;
        side.columns = columnsLeft > 0 ? columnsLeft : std::max(columnsRight, 0);
    }
    // colorPopupLayout divides by this count, so it must not be zero.
    side.columns = std::max(side.columns, 1);
    return side;
}

PopupLayout colorPopupLayout(int chipCount, const Rect& anchor, const PopupSide& side,
                             const EditFrames& frames) {
    const int k = std::max(chipCount, 1);
    const auto sizeFor = [](int chips, int columns) {
        const int rows = (chips + columns - 1) / columns;
        return Size{columns * chipCell + 2 * padding, rows * chipCell + 2 * padding};
    };

    // The side's own count is tried first, then every count from one full row down to a single
    // column, without repeating the first.
    QList<int> counts{side.columns};
    for (int c = k; c >= 1; --c) {
        if (c != counts.first())
            counts.append(c);
    }
    PopupLayout layout;
    // These defaults hold when no grid can be placed; columns and frame must change together, or
    // the chips would not match the popup's size.
    int columns = k;
    layout.frame = Rect(frames.area.origin, sizeFor(k, k));
    for (const int c : counts) {
        if (const std::optional<Rect> frame = popupFrame(sizeFor(k, c), anchor, side.preferRight, frames)) {
            layout.frame = *frame;
            columns = c;
            break;
        }
    }
    const double height = layout.frame.height();
    for (int i = 0; i < chipCount; ++i) {
        const int column = i % columns, row = i / columns;
        // Rows fill from the top although y goes up. Seven chips in three columns make a popup 94
        // by 94, where chip 4 sits in column 1, row 1, at (33, 33).
        layout.buttons.append(
            {column * chipCell + padding, height - padding - (row + 1) * chipCell, chipCell, chipCell});
    }
    return layout;
}

PopupLayout weightPopupLayout(int buttonCount, double buttonWidth, const Rect& anchor, const PopupSide& side,
                              const EditFrames& frames) {
    const Size size{buttonWidth + 2 * padding, buttonCount * weightRow + 2 * padding};
    PopupLayout layout;
    layout.frame =
        popupFrame(size, anchor, side.preferRight, frames).value_or(Rect(frames.area.origin, size));
    for (int i = 0; i < buttonCount; ++i)
        layout.buttons.append(
            {padding, buttonCount * weightRow + padding - (i + 1) * weightRow, buttonWidth, weightRow});
    return layout;
}

} // namespace capture
