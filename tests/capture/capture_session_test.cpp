#include "annotation/shot_document.h"
#include "capture/capture_button.h"
#include "capture/capture_geometry.h"
#include "capture/capture_panel.h"
#include "capture/capture_session.h"
#include "capture/capture_surface.h"
#include "capture/capture_toolbar.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/png_codec.h"
#include "support/grey_grab.h"
#include "support/temp_tree.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <qcoro/qcorotimer.h>

using platform::Point;
using platform::Rect;

namespace {

TEST(CaptureGeometry, SelectionsAndTheToolsRectangle) {
    const Rect bounds(0, 0, 1920, 1080);
    EXPECT_EQ(capture::candidateRect({100.4, 100.4}, {150.6, 120.2}, bounds), Rect(100, 100, 51, 21));
    EXPECT_EQ(capture::candidateRect({150.6, 120.2}, {100.4, 100.4}, bounds), Rect(100, 100, 51, 21));
    EXPECT_EQ(capture::candidateRect({1900, 1000}, {2500, 1500}, bounds), Rect(1900, 1000, 20, 80));
    EXPECT_TRUE(capture::candidateRect({-50, -50}, {-10, -10}, bounds).isEmpty());
    EXPECT_FALSE(capture::isSelection(capture::candidateRect({10, 10}, {11, 40}, bounds)));
    EXPECT_TRUE(capture::isSelection(capture::candidateRect({10, 10}, {12, 12}, bounds)));

    // Left of and above a 1080-point-high primary display.
    EXPECT_EQ(capture::rectangleArgument(capture::quartzRect({-900, 1080, 300, 200}, 1080)),
              "-900,-200,300,200");
    EXPECT_EQ(capture::rectangleArgument({10.9, -0.5, 100.99, 20.2}), "10,0,100,20");

    const QList<Rect> frames{{0, 0, 1920, 1080}, {1920, 56, 1280, 1024}};
    EXPECT_EQ(capture::keyDisplayIndex(frames, {2000, 100}), 1);
    EXPECT_EQ(capture::keyDisplayIndex(frames, {1920, 100}), 1)
        << "a shared edge belongs to the right display";
    EXPECT_EQ(capture::keyDisplayIndex(frames, {5000, 5000}), 0);
    EXPECT_EQ(capture::keyDisplayIndex({}, {0, 0}), -1);
}

// Where the selection's pixels are on the root window, relative to the primary display's top left.
TEST(CaptureGeometry, SelectionToDevicePixels) {
    using platform::Display;
    // frame (global points, y up), device frame (root pixels, y down), pixels per point
    auto display = [](Rect frame, Rect device, double ratio) {
        return Display{frame, frame, nullptr, device, ratio};
    };
    const Display plain = display({0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1);
    const Display double4k = display({0, 0, 1920, 1080}, {0, 0, 3840, 2160}, 2);
    const Display half = display({0, 0, 2560, 1440}, {0, 0, 3840, 2160}, 1.5);
    const Display quarter = display({0, 0, 1536, 864}, {0, 0, 1920, 1080}, 1.25);
    // 1366 pixels at 1.25 are 1092.8 points, which Qt reports as 1093.
    const Display laptop = display({0, 0, 1093, 614}, {0, 0, 1366, 768}, 1.25);
    // Mixed scales: the primary at 2x, beside it on the root window a display at 1x, which keeps its
    // device position in Qt's points, so a gap opens between the two.
    const Display leftAt2 = display({0, 0, 960, 540}, {0, 0, 1920, 1080}, 2);
    const Display rightAt1 = display({1920, -484, 1280, 1024}, {1920, 0, 1280, 1024}, 1);
    // A 1x primary with a second display to its left and above it on the root window.
    const Display shiftedPrimary = display({0, 0, 1920, 1080}, {1280, 824, 1920, 1080}, 1);
    const Display upperLeft = display({-1280, 880, 1280, 1024}, {0, 0, 1280, 1024}, 1);

    struct Case {
        const char* name;
        Rect selection;
        Display display, primary;
        Rect expected;
    };
    const Case cases[] = {
        {"1x: the points are the pixels", {100, 100, 300, 200}, plain, plain, {100, 780, 300, 200}},
        // Dragged from (75, 75) to (750, 250), counted from the top.
        {"2x: twice the pixels", {75, 830, 675, 175}, double4k, double4k, {150, 150, 1350, 350}},
        {"1.5x: edges go outward", {101, 1106, 233, 233}, half, half, {151, 151, 350, 350}},
        {"1.25x: edges go outward", {10, 834, 100, 20}, quarter, quarter, {12, 12, 126, 26}},
        {"1.25x: rounding out stops at the display's last pixel",
         {1000, 514, 93, 100},
         laptop,
         laptop,
         {1250, 0, 116, 125}},
        {"2x primary", {50, 290, 300, 200}, leftAt2, leftAt2, {100, 100, 600, 400}},
        {"1x second display beside a 2x primary",
         {2000, 140, 300, 300},
         rightAt1,
         leftAt2,
         {2000, 100, 300, 300}},
        {"a selection past the display's edge keeps to the display",
         {900, 290, 200, 200},
         leftAt2,
         leftAt2,
         {1800, 100, 120, 400}},
        {"left of and above the primary: negative coordinates",
         {-900, 1080, 300, 200},
         upperLeft,
         shiftedPrimary,
         {-900, -200, 300, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(capture::deviceRect(c.selection, c.display, c.primary), c.expected);
    }
    // At 1x the grab rectangle is the one counted from the primary display's top.
    EXPECT_EQ(capture::deviceRect({-900, 1080, 300, 200}, upperLeft, shiftedPrimary),
              capture::quartzRect({-900, 1080, 300, 200}, 1080));
}

// The displays Qt reports, with a pointer the test puts where it likes.
class TestDisplays : public platform::ScreenDisplays {
public:
    Point pointer;
    bool none = false;
    // Without a compositing manager, the overlay shows a picture of each display, if it can take one.
    bool opaque = false;
    bool pictures = true;
    // Runs when the session waits for the display server, which it does right before reading the shot.
    std::function<void()> onSync;
    // The displays (by index) whose panels the display server draws first, and what the session asked of
    // it, with how many panels were on screen at the time.
    QList<int> coverable;
    mutable QStringList calls;
    QList<platform::Display> displays() const override {
        return none ? QList<platform::Display>() : ScreenDisplays::displays();
    }
    bool cover(const platform::Display& display, WId, bool seeThrough) override {
        const bool covered = coverable.contains(indexOf(display));
        calls
            << QStringLiteral("cover %1%2 %3").arg(indexOf(display)).arg(seeThrough ? "s" : "").arg(shown());
        return covered;
    }
    void dimShown(WId window, QColor dim, bool seeThrough) override {
        const auto* panel = qobject_cast<const CapturePanel*>(QWidget::find(window));
        calls << QStringLiteral("dim %1%2 %3 %4")
                     .arg(panel ? indexOf(panel->display()) : -1)
                     .arg(seeThrough ? "s" : "")
                     .arg(dim.name(QColor::HexArgb))
                     .arg(shown());
    }
    Point pointerLocation() const override { return pointer; }
    bool isCompositing() const override { return !opaque; }
    QImage snapshot(const platform::Display& display) const override {
        calls << QStringLiteral("snapshot %1 %2").arg(indexOf(display)).arg(shown());
        if (!pictures)
            return {};
        QImage picture(int(display.deviceFrame.width()), int(display.deviceFrame.height()),
                       QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        return picture;
    }
    void sync() const override {
        if (onSync)
            onSync();
    }

private:
    int indexOf(const platform::Display& display) const {
        const QList<platform::Display> list = ScreenDisplays::displays();
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list[i].screen == display.screen)
                return int(i);
        }
        return -1;
    }
    // Capture panels on screen.
    static int shown() {
        int count = 0;
        for (QWidget* window : QApplication::topLevelWidgets())
            count += qobject_cast<CapturePanel*>(window) && window->isVisible();
        return count;
    }
};

class CaptureSessionTest : public ::testing::Test {
protected:
    TempTree tree;
    QUrl file = QUrl::fromLocalFile(tree.path("capture.png"));
    std::shared_ptr<TestDisplays> displays = std::make_shared<TestDisplays>();
    std::vector<CaptureResult> results;
    QStringList grabbed;
    bool holdGrab = false;
    bool releaseGrab = false;
    // The grab tells it has read the screen, then waits for the release before it writes, or fails.
    bool tellsRead = false;
    bool failsAfterRead = false;
    // What the grab writes instead of a PNG.
    std::optional<QByteArray> damaged;
    std::unique_ptr<CaptureSession> session;

    void SetUp() override {
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "run with the two-display config";
    }

    void start(bool canShare = true) {
        session = std::make_unique<CaptureSession>(
            file, canShare,
            [this](Rect rect, QUrl target, CaptureSession::ScreenRead screenRead) -> QCoro::Task<> {
                grabbed << capture::rectangleArgument(rect);
                if (tellsRead)
                    screenRead();
                while ((holdGrab || tellsRead) && !releaseGrab)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
                if (failsAfterRead)
                    throw platform::PlatformError(QStringLiteral("disk full"));
                writeBlankShot(rect, target, Qt::gray);
                if (damaged) {
                    QFile out(target.toLocalFile());
                    if (!out.open(QIODevice::WriteOnly) || out.write(*damaged) != damaged->size())
                        throw platform::PlatformError(QStringLiteral("write failed"));
                }
            },
            [this](CaptureResult result) { results.push_back(std::move(result)); }, displays);
        session->begin();
    }
    CaptureSurface* surface(int i) { return session->panels()[size_t(i)]->surface(); }
    // Drags on a surface between two of its y-up points.
    void drag(CaptureSurface* s, Point from, Point to) {
        auto qt = [&](Point p) { return QPoint(int(p.x), int(s->height() - p.y)); };
        QTest::mousePress(s, Qt::LeftButton, {}, qt(from));
        QTest::mouseMove(s, qt(to));
        QTest::mouseRelease(s, Qt::LeftButton, {}, qt(to));
    }
    // The surface edits the shot the grab wrote, or never takes one, and the session's one result, if any.
    void expectShotRead(const QPointer<CaptureSurface>& s, bool editing,
                        std::optional<CaptureResult::Outcome> outcome) {
        if (editing) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return s->isEditing(); }));
            EXPECT_EQ(s->canvas->document()->png(), platform::readFile(file.toLocalFile()));
        } else {
            // Past the moment the shot would be read even without a frame.
            QTest::qWait(200);
            EXPECT_FALSE(s && s->isEditing());
        }
        if (outcome) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !results.empty(); }));
        }
        ASSERT_EQ(results.size(), outcome ? 1u : 0u);
        if (outcome) {
            EXPECT_EQ(results[0].outcome, *outcome);
            EXPECT_TRUE(session->panels().empty());
        }
    }
    bool key(CaptureSurface* s, int k, Qt::KeyboardModifiers mods = {}) {
        QKeyEvent event(QEvent::KeyPress, k, mods);
        return s->handleKey(&event);
    }
};

TEST_F(CaptureSessionTest, PanelsCoverEveryDisplayAndThePointersIsKey) {
    displays->pointer = {2500, 500};
    start();
    ASSERT_EQ(session->panels().size(), 2u);
    EXPECT_EQ(session->panels()[0]->geometry(), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(session->panels()[1]->geometry(), QRect(1920, 0, 1280, 1024));
    for (const auto& panel : session->panels())
        EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == session->panels()[1].get(); }));
}

// Where the display server draws a panel's first frame, the panel goes up before its display is read, and
// the server dims it right behind the map; elsewhere the display is read before anything covers it.
TEST_F(CaptureSessionTest, TheDisplayServerDrawsTheFirstFrameWhereItCan) {
    struct Case {
        const char* name;
        bool opaque;
        QList<int> coverable;
        QStringList calls;
    };
    const QList<Case> cases = {
        {"without a compositor, both drawn by the server",
         true,
         {0, 1},
         {"cover 0 0", "cover 1 0", "dim 0 #66000000 2", "dim 1 #66000000 2", "snapshot 0 2",
          "snapshot 1 2"}},
        {"the second display read first, as before",
         true,
         {0},
         {"cover 0 0", "cover 1 0", "snapshot 1 0", "dim 0 #66000000 2", "snapshot 0 2"}},
        {"through a compositor: the dim alone, no picture",
         false,
         {0, 1},
         {"cover 0s 0", "cover 1s 0", "dim 0s #66000000 2", "dim 1s #66000000 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        displays->opaque = c.opaque;
        displays->coverable = c.coverable;
        displays->calls.clear();
        start();
        EXPECT_EQ(displays->calls, c.calls);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(surface(i)->hasBackdrop(), c.opaque);
        key(surface(0), Qt::Key_Escape);
        ASSERT_EQ(results.size(), 1u);
        results.clear();
        session.reset();
    }
}

TEST_F(CaptureSessionTest, ASelectionIsGrabbedAndEdited) {
    start();
    // On the right display, 1024 high, whose top is level with the primary's: global y = local y + 56.
    drag(surface(1), {100.0, 100.0}, {400.0, 300.0});
    for (const auto& panel : session->panels())
        EXPECT_FALSE(panel->isVisible()) << "the overlay must not be in the grab";
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface(1)->isEditing(); }));
    EXPECT_EQ(grabbed, QStringList{"2020,724,300,200"});
    EXPECT_EQ(session->active(), surface(1));
    EXPECT_TRUE(session->panels()[0]->isVisible());
    EXPECT_EQ(surface(1)->canvas->geometry(), QRect(100, 1024 - 300, 300, 200));

    // The other display ignores presses meanwhile.
    drag(surface(0), {10, 10}, {200, 200});
    EXPECT_TRUE(surface(0)->selection().isEmpty());
    EXPECT_EQ(grabbed.size(), 1);

    // Return saves.
    EXPECT_TRUE(key(surface(1), Qt::Key_Return));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, CaptureResult::Outcome::success);
    EXPECT_EQ(results[0].action, CaptureAction::save);
    EXPECT_EQ(results[0].document->size(), (platform::Size{300, 200}));
    EXPECT_TRUE(session->panels().empty());
}

TEST_F(CaptureSessionTest, KeysOfTheEditPhase) {
    start();
    drag(surface(0), {100, 100}, {300, 300});
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface(0)->isEditing(); }));
    CaptureSurface* s = surface(0);
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool consumed;
    };
    const Case cases[] = {
        {"Ctrl+Z undoes", Qt::Key_Z, Qt::ControlModifier, true},
        {"Ctrl+Z from the keypad flag undoes", Qt::Key_Z, Qt::ControlModifier | Qt::KeypadModifier, true},
        {"Cyrillic я undoes", 0x042F, Qt::ControlModifier, true},
        {"Ctrl+Shift+Z is not ours", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, false},
        {"Ctrl+Alt+Z is not ours", Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier, false},
        {"Z alone is not ours", Qt::Key_Z, {}, false},
        {"Ctrl+Q goes on", Qt::Key_Q, Qt::ControlModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key(s, c.key, c.modifiers), c.consumed);
    }
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(key(s, 0x0421, Qt::ControlModifier)); // Cyrillic с copies
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].action, CaptureAction::copy);
}

TEST_F(CaptureSessionTest, ATextFieldKeepsItsKeys) {
    start();
    drag(surface(0), {100, 100}, {300, 300});
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface(0)->isEditing(); }));
    Canvas* canvas = surface(0)->canvas;
    // A mark that Ctrl+Z would take away if the key got past the field.
    canvas->commit(Mark(Tool::box, {10, 10}, {60, 40}, {}, Ink::red));
    canvas->tool = Tool::text;
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(50, 50));
    QLineEdit* field = canvas->textInput();
    ASSERT_TRUE(field);
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }));
    // Through the panel, as the user's keys travel: the field takes them, the capture goes on.
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_Z, Qt::ControlModifier}, std::pair{Qt::Key_S, Qt::ControlModifier},
          std::pair{Qt::Key_Return, Qt::NoModifier}}) {
        QTest::keyClick(field, key, modifiers);
        EXPECT_TRUE(results.empty());
    }
    EXPECT_EQ(canvas->document()->marks().size(), 1u)
        << "nothing undone, and the empty label committed nothing";
    // With the field gone, the same keys reach the surface.
    QTest::keyClick(surface(0), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].action, CaptureAction::save);
}

TEST_F(CaptureSessionTest, SelectionPhaseKeysAndPopups) {
    start();
    CaptureSurface* s = surface(0);
    for (int k : {int(Qt::Key_Return), int(Qt::Key_Enter)})
        EXPECT_FALSE(key(s, k));
    EXPECT_FALSE(key(s, Qt::Key_S, Qt::ControlModifier));
    EXPECT_FALSE(key(s, 0x042B, Qt::ControlModifier)); // Cyrillic ы

    s->showPopup(s->colors);
    EXPECT_TRUE(s->colorButton->selected());
    EXPECT_TRUE(key(s, Qt::Key_Escape));
    EXPECT_TRUE(s->colors->isHidden());
    EXPECT_FALSE(s->colorButton->selected());
    EXPECT_TRUE(results.empty()) << "the first Escape only closes the popup";
    EXPECT_TRUE(key(s, Qt::Key_Escape));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, CaptureResult::Outcome::cancelled);
}

TEST_F(CaptureSessionTest, OutsidePressesClosePopups) {
    start();
    CaptureSurface* s = surface(0);
    s->colors->setGeometry(100, 100, 200, 40);
    s->tools->setGeometry(100, 200, 300, 40);
    s->tools->show();
    s->colorButton->setGeometry(10, 5, 30, 30);
    s->showPopup(s->colors);
    auto press = [&](int x, int y) { s->dismissPopup(platform::fromQt(QPointF(x, y), s->height())); };
    press(150, 120); // inside the popup
    EXPECT_FALSE(s->colors->isHidden());
    press(120, 215); // on its button
    EXPECT_FALSE(s->colors->isHidden());
    press(900, 900);
    EXPECT_TRUE(s->colors->isHidden());
}

TEST_F(CaptureSessionTest, EndsOnceAndDisplayChangesCancel) {
    start();
    session->end(CaptureResult::cancelled());
    session->end(CaptureResult::failure(std::make_exception_ptr(OmbrixError("later"))));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, CaptureResult::Outcome::cancelled);

    // A change while the tool runs cancels at once; the late file is removed and no document made.
    results.clear();
    holdGrab = true;
    start();
    drag(surface(0), {100, 100}, {300, 300});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !grabbed.isEmpty() && grabbed.size() == 1; }));
    emit displays->changed();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, CaptureResult::Outcome::cancelled);
    releaseGrab = true;
    QTest::qWait(100);
    EXPECT_FALSE(QFileInfo::exists(file.toLocalFile()));
    EXPECT_EQ(results.size(), 1u);
}

// The edit phase comes up over what the overlay shows under the selection, before the shot is read; the
// shot is read right after. What happens in between must not leave a half edit phase or read a stale shot.
TEST_F(CaptureSessionTest, TheEditPhaseComesUpBeforeItsShotIsRead) {
    struct Case {
        const char* name;
        bool opaque, pictures;
        std::function<void(CaptureSession&, CaptureSurface*)> meanwhile;
        std::optional<QByteArray> damaged;
        bool early; // the edit phase was up before the shot was read
        std::optional<CaptureResult::Outcome> outcome;
        bool editing;
    };
    const auto escape = [this](CaptureSession&, CaptureSurface* s) { key(s, Qt::Key_Escape); };
    const auto reselect = [](CaptureSession&, CaptureSurface* s) { s->reselect(); };
    const Case cases[] = {
        {"through a see-through panel", false, true, {}, {}, true, {}, true},
        {"over the picture of the display", true, true, {}, {}, true, {}, true},
        {"without a picture, it waits for the shot", true, false, {}, {}, false, {}, true},
        {"Escape meanwhile cancels, and nothing is read",
         false,
         true,
         escape,
         {},
         true,
         CaptureResult::Outcome::cancelled,
         false},
        {"starting over meanwhile reads nothing", false, true, reselect, {}, true, {}, false},
        {"a shot that cannot be read fails the capture",
         false,
         true,
         {},
         QByteArray("not a PNG"),
         true,
         CaptureResult::Outcome::failure,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        displays->opaque = c.opaque;
        displays->pictures = c.pictures;
        damaged = c.damaged;
        start();
        // A session that ended gives its panels back, which let their surfaces go.
        QPointer<CaptureSurface> s = surface(0);
        bool early = false;
        displays->onSync = [&] {
            early = true;
            EXPECT_FALSE(s->tools->isHidden());
            EXPECT_FALSE(s->actions->isHidden());
            EXPECT_TRUE(s->canvas->isHidden()) << "the selection shows the screen beneath it";
            EXPECT_FALSE(s->isEditing());
            if (c.meanwhile)
                c.meanwhile(*session, s);
        };
        drag(s, {100, 100}, {300, 300});
        ASSERT_TRUE(QTest::qWaitFor([&] { return early || s->isEditing(); }));
        EXPECT_EQ(early, c.early);
        expectShotRead(s, c.editing, c.outcome);
        displays->onSync = {};
    }
    try {
        std::rethrow_exception(results.at(0).error);
    } catch (const OmbrixError& e) {
        EXPECT_EQ(e.errorDescription, QStringLiteral("Не удалось прочитать PNG."));
    }
}

// Once the tool has read the screen, the edit phase goes up while it still encodes and writes the shot; the
// shot is read when it is written. What the user does meanwhile, or a tool that fails then, is still heard.
TEST_F(CaptureSessionTest, TheEditPhaseComesUpOnceTheScreenIsRead) {
    struct Case {
        const char* name;
        bool fails;
        std::function<void(CaptureSurface*)> meanwhile;
        std::optional<CaptureResult::Outcome> outcome;
        bool editing;
    };
    const Case cases[] = {
        {"the tool writes the shot", false, {}, {}, true},
        {"the tool fails after reading", true, {}, CaptureResult::Outcome::failure, false},
        {"Escape before the tool is done", false, [this](CaptureSurface* s) { key(s, Qt::Key_Escape); },
         CaptureResult::Outcome::cancelled, false},
        {"starting over before the tool is done", false, [](CaptureSurface* s) { s->reselect(); }, {}, false},
        {"Return before the tool is done saves once the shot is read", false,
         [this](CaptureSurface* s) { EXPECT_TRUE(key(s, Qt::Key_Return)); }, CaptureResult::Outcome::success,
         true},
    };
    tellsRead = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        releaseGrab = false;
        failsAfterRead = c.fails;
        start();
        QPointer<CaptureSurface> s = surface(0);
        drag(s, {100, 100}, {300, 300});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !s->actions->isHidden(); }));
        EXPECT_FALSE(QFileInfo::exists(file.toLocalFile()));
        EXPECT_TRUE(session->panels()[0]->isVisible());
        EXPECT_TRUE(session->panels()[1]->isVisible());
        QTest::qWait(150);
        EXPECT_FALSE(s->isEditing()) << "nothing to read before the tool is done";
        if (c.meanwhile)
            c.meanwhile(s);
        releaseGrab = true;
        expectShotRead(s, c.editing, c.outcome);
        if (c.outcome == CaptureResult::Outcome::cancelled) {
            EXPECT_FALSE(QFileInfo::exists(file.toLocalFile())) << "nobody takes the late shot";
        }
        if (c.outcome == CaptureResult::Outcome::success) {
            EXPECT_EQ(results[0].action, CaptureAction::save);
            EXPECT_EQ(results[0].document->png(), platform::readFile(file.toLocalFile()));
        }
    }
}

TEST_F(CaptureSessionTest, FailuresEndTheSession) {
    displays->none = true;
    start();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, CaptureResult::Outcome::failure);
    try {
        std::rethrow_exception(results[0].error);
    } catch (const OmbrixError& e) {
        EXPECT_EQ(e.errorDescription, QStringLiteral("Экран для захвата недоступен."));
    }
}

} // namespace
