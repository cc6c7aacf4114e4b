#pragma once

#include "platform/geometry.h"

#include <QList>
#include <optional>

// Where the edit phase puts its bars and popups, in the surface's y-up points. Widgets only apply these.
namespace capture {

// Distance kept between the bars, the popups, the selection and the edge of the usable area.
inline constexpr double barSpacing = 6;

// Where the bars may go: the part of the display that windows may use (none when unknown), in surface
// coordinates, within the surface and `barSpacing` in from every edge.
platform::Rect layoutArea(const std::optional<platform::Rect>& visibleFrame, const platform::Rect& bounds);

// The frames of the edit phase that the popups and the search care about.
struct EditFrames {
    platform::Rect area;
    platform::Rect selection;
    platform::Rect tools;
    platform::Rect actions;
};

// One action bar button's two widths: with its label, and as it is drawn when the bar is too wide for
// every label (the primary button keeps its label then).
struct ActionButtonWidths {
    double labelled = 0;
    double compact = 0;
};

struct ActionBarLayout {
    // Every button shows its label; otherwise only the primary one does.
    bool labelled = true;
    QList<platform::Rect> buttons;
    QList<platform::Rect> separators;
    platform::Size size;
};

// The action bar's buttons left to right, a separator after the third, for an area `areaWidth` wide.
ActionBarLayout actionBarLayout(const QList<ActionButtonWidths>& widths, double areaWidth);

// The main bar's grid for `buttonCount` buttons when `room` points of height are free beside the action bar.
struct MainBarShape {
    int columns = 1;
    int rows = 1;
    platform::Size size;
};
MainBarShape mainBarShape(int buttonCount, double room);

struct MainBarLayout {
    QList<platform::Rect> buttons;
    QList<platform::Rect> separators;
};

// The main bar's buttons column by column, top down, in a bar `barHeight` high; a group starting at one of
// `groupStarts` (button indices) is set off by a separator unless it starts a column.
MainBarLayout mainBarLayout(int buttonCount, int rows, double barHeight, const QList<int>& groupStarts);

struct BarPlacement {
    platform::Rect actions;
    platform::Rect tools;
    int rows = 1;
};

// Searches positions for the action bar (size `actionBar`) and then the main bar of `toolCount` buttons
// around `selection` inside `area`, for the pair that covers the least of the selection; the first that
// covers none ends the search. Nothing when every main bar position overlaps its action bar.
std::optional<BarPlacement> placeBars(const platform::Rect& area, const platform::Rect& selection,
                                      platform::Size actionBar, int toolCount);

// A popup of `size` next to the main bar, vertically centred on `anchor` (in the main bar's coordinates)
// where it can be, never over either bar and inside the area; over the selection only when there is no
// other way. Nothing when no position fits.
std::optional<platform::Rect> popupFrame(platform::Size size, const platform::Rect& anchor, bool preferRight,
                                         const EditFrames& frames);

// Which side of the main bar the popups try first, and how many columns of chips fit on that side.
struct PopupSide {
    bool preferRight = true;
    int columns = 1;
};
PopupSide popupSide(int buttonCount, const EditFrames& frames);

struct PopupLayout {
    platform::Rect frame;
    QList<platform::Rect> buttons;
};

// The colour popup: `chipCount` chips in as many columns as the side allows, else in the widest grid that
// can be placed, else in one row at the area's lower left.
PopupLayout colorPopupLayout(int chipCount, const platform::Rect& anchor, const PopupSide& side,
                             const EditFrames& frames);

// The weight popup: one row per button, each `buttonWidth` wide; at the area's lower left when it cannot
// be placed.
PopupLayout weightPopupLayout(int buttonCount, double buttonWidth, const platform::Rect& anchor,
                              const PopupSide& side, const EditFrames& frames);

} // namespace capture
