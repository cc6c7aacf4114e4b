#pragma once

#include "support/wayland_session.h"

#include <QImage>
#include <QRect>
#include <gtest/gtest.h>

// The one desktop of this test binary, started before its first test and stopped after its last: two outputs
// side by side, the second at scale 2. Null when a program it needs is missing (missingTool says which).
WaylandSession* desktop();

// Skips the test when this machine lacks a program the desktop needs, and fails it when the desktop did not
// come up.
#define REQUIRE_DESKTOP()                                                                                    \
    do {                                                                                                     \
        if (!WaylandSession::missingTool().isEmpty())                                                        \
            GTEST_SKIP() << "no " << WaylandSession::missingTool().toStdString() << " on this machine";      \
        ASSERT_TRUE(desktop() && desktop()->isRunning()) << desktop()->error().toStdString();                \
    } while (false)

// Whether `shot` is the part `logical` (layout coordinates) of what `output` shows, at the output's device
// resolution. Where the shot had to be resampled from an image at another scale (`exact` false), a pixel at
// the border of two squares of the pattern may mix its neighbours: it must then lie between them.
::testing::AssertionResult showsPattern(const QImage& shot, const WaylandSession::Output& output,
                                        const QRect& logical, bool exact);
