/*
 * Runs capture sessions one after another over one shared pool of panels and checks which windows
 * survive between them. A session takes its panels from the pool and gives them back when it ends,
 * so the next session shows the same windows with new surfaces in them. The second test covers
 * when kept panels no longer fit: compositing was switched on, or the displays reported a change.
 * Mouse events drive the surfaces, and since grabbing and deletion finish later, the tests wait on
 * conditions.
 */
#include "annotation/shot_document.h"
#include "capture/capture_button.h"
#include "capture/capture_panel.h"
#include "capture/capture_panels.h"
#include "capture/capture_session.h"
#include "capture/capture_surface.h"
#include "capture/capture_toolbar.h"
#include "support/grey_grab.h"
#include "support/temp_tree.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

using platform::Point;
using platform::Rect;

namespace {

// The displays Qt reports, with a compositing manager the test switches on and off.
class TestDisplays : public platform::ScreenDisplays {
public:
    bool compositing = false;
    bool isCompositing() const override { return compositing; }
    QImage snapshot(const platform::Display& display) const override {
        QImage image(int(display.frame.width()), int(display.frame.height()), QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        return image;
    }
};

class CapturePanelsTest : public ::testing::Test {
protected:
    // Order matters here: the pool is built from the displays declared above it, and the session
    // comes last so that it is destroyed before the results its callback writes to.
    TempTree tree;
    std::shared_ptr<TestDisplays> displays = std::make_shared<TestDisplays>();
    std::shared_ptr<CapturePanels> pool = std::make_shared<CapturePanels>(displays);
    std::vector<CaptureResult> results;
    std::unique_ptr<CaptureSession> session;

    void SetUp() override {
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "run with the two-display config";
    }
    // The pool outlives each session, which is what lets a second call find the first one's
    // windows. Results of successive sessions collect in one vector, so the second session's is
    // results[1].
    void start(bool canShare) {
        session = std::make_unique<CaptureSession>(
            QUrl::fromLocalFile(tree.path("shot.png")), canShare, greyGrab,
            [this](CaptureResult result) { results.push_back(std::move(result)); }, displays, pool);
        session->begin();
    }
    std::vector<CapturePanel*> shownPanels() const {
        std::vector<CapturePanel*> panels;
        for (const auto& panel : session->panels())
            panels.push_back(panel.get());
        return panels;
    }
    // Takes y-up points and flips them by the widget's own height, so the same helper serves a
    // surface and the smaller canvas on it.
    static void drag(QWidget* w, Point from, Point to) {
        const auto qt = [&](Point p) { return platform::toQt(p, w->height()).toPoint(); };
        QTest::mousePress(w, Qt::LeftButton, {}, qt(from));
        QTest::mouseMove(w, qt(to));
        QTest::mouseRelease(w, Qt::LeftButton, {}, qt(to));
    }
    static CaptureButton* button(CaptureSurface* s, const char* name) {
        return s->findChild<CaptureButton*>(QString::fromLatin1(name));
    }
};

TEST_F(CapturePanelsTest, TheSameWindowsServeTheNextCaptureWithNothingOfTheLast) {
    pool->prepare();
    ASSERT_EQ(pool->kept(), 2);

    start(false);
    const std::vector<CapturePanel*> first = shownPanels();
    ASSERT_EQ(first.size(), 2u);
    CaptureSurface* used = first[0]->surface();
    EXPECT_FALSE(button(used, "share")->isEnabled());
    // Everything a capture leaves on its surface: a selection with a mark, another tool and ink, a popup.
    drag(used, {100, 100}, {500, 400});
    ASSERT_TRUE(QTest::qWaitFor([&] { return used->isEditing(); }));
    // These points count from the canvas's own corner; the stroke stays inside the 400 × 300
    // selection.
    drag(used->canvas, {20, 20}, {200, 150});
    ASSERT_EQ(used->canvas->document()->marks().size(), 1u);
    used->setTool(Tool::box);
    used->chooseInk(Ink::blue);
    used->showPopup(used->thickness);
    // The raw pointer would dangle once the surface is deleted, so the wait below watches a
    // QPointer, which turns null by itself.
    QPointer<CaptureSurface> old = used;
    used->cancelShot();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !old; })) << "the used surface goes, with all it held";
    // The ended session object still exists here, so the panels came back when it ended, not when
    // it was destroyed.
    EXPECT_EQ(pool->kept(), 2);

    start(true);
    EXPECT_EQ(shownPanels(), first) << "the same windows, not new ones";
    for (CapturePanel* panel : shownPanels()) {
        CaptureSurface* s = panel->surface();
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(s->selection().isEmpty());
        EXPECT_FALSE(s->isEditing());
        EXPECT_TRUE(s->thickness->isHidden());
        EXPECT_TRUE(s->tools->isHidden());
        EXPECT_EQ(s->canvas->tool, Tool::arrow);
        EXPECT_TRUE(button(s, "share")->isEnabled()) << "this session may share";
    }
    CaptureSurface* fresh = first[0]->surface();
    drag(fresh, {100, 100}, {300, 300});
    ASSERT_TRUE(QTest::qWaitFor([&] { return fresh->isEditing(); }));
    EXPECT_TRUE(fresh->canvas->document()->marks().empty());
    EXPECT_FALSE(fresh->undo->isEnabled());
    fresh->saveShot();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].outcome, CaptureResult::Outcome::success);
}

TEST_F(CapturePanelsTest, NewDisplaysOrACompositorGetNewPanels) {
    pool->prepare();
    start(true);
    const std::vector<CapturePanel*> opaque = shownPanels();
    EXPECT_FALSE(opaque[0]->isSeeThrough());
    // Opaque, it shows the display's picture, dimmed.
    const QColor shown = opaque[0]->surface()->grab().toImage().pixelColor(10, 10);
    // Dark cyan is (0, 128, 128), and black at 40 % leaves 153/255 of it: 128 * 153 / 255 gives
    // 76, with 2 either way for rounding.
    EXPECT_NEAR(shown.green(), 128 * 153 / 255, 2);
    EXPECT_EQ(shown.red(), 0);
    session->end(CaptureResult::cancelled());

    // Once a compositing manager runs, the windows must be see-through ones.
    displays->compositing = true;
    // No change signal was sent, so the mismatch has to be noticed when this session takes its
    // panels.
    start(true);
    const std::vector<CapturePanel*> seeThrough = shownPanels();
    ASSERT_EQ(seeThrough.size(), 2u);
    EXPECT_TRUE(seeThrough[0]->isSeeThrough());
    EXPECT_TRUE(seeThrough[0]->testAttribute(Qt::WA_TranslucentBackground));
    session->end(CaptureResult::cancelled());
    EXPECT_EQ(pool->kept(), 2);

    // A display change lets the kept panels go and makes new ones once the changes have settled.
    QPointer<CapturePanel> before = seeThrough[0];
    emit displays->changed();
    // The count drops within the emit itself, while the old window's deletion and the new panels
    // need the event loop, hence the wait for both.
    EXPECT_EQ(pool->kept(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !before && pool->kept() == 2; }));
}

} // namespace
