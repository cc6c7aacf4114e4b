/*
 * Runs the capture editor end to end on a two-display setup: a drag selects an area, and simulated
 * clicks and drags then work the bars, popups and canvas. The fixture's select() starts a new
 * session, stores its first surface and waits until editing begins, so it must come before the
 * lookups and clicks that use that surface. Finished captures come back through the session's
 * callback into a list, which the tests inspect for outcome, action and marks. Coordinates in the
 * tests have y pointing up and are converted to Qt's at the last moment, using the height of the
 * widget concerned.
 */
#include "annotation/shot_document.h"
#include "capture/capture_button.h"
#include "capture/capture_layout.h"
#include "capture/capture_panel.h"
#include "capture/capture_session.h"
#include "capture/capture_surface.h"
#include "capture/capture_toolbar.h"
#include "capture/glyphs.h"
#include "platform/errors.h"
#include "platform/png_codec.h"
#include "support/grey_grab.h"
#include "support/temp_tree.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using platform::Point;
using platform::Rect;

namespace {

class CaptureEditTest : public ::testing::Test {
protected:
    TempTree tree;
    // Built from the tree above, so the tree has to stay declared first.
    QUrl file = QUrl::fromLocalFile(tree.path("shot.png"));
    std::vector<CaptureResult> results;
    std::unique_ptr<CaptureSession> session;
    // Belongs to the current session, so select() fetches it anew each time it replaces the
    // session.
    CaptureSurface* s = nullptr;

    void SetUp() override {
        // Fatal, because the layout checks depend on the display sizes of that configuration.
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "run with the two-display config";
    }

    // Starts a capture and selects `selection` (y-up) on the first display, which is 1920 × 1080.
    void select(Rect selection, bool canShare = false) {
        session = std::make_unique<CaptureSession>(
            file, canShare, greyGrab, [this](CaptureResult result) { results.push_back(std::move(result)); },
            std::make_shared<platform::ScreenDisplays>());
        session->begin();
        s = session->panels()[0]->surface();
        drag(s, selection.origin, {selection.maxX(), selection.maxY()});
        // Editing need not have begun when the drag returns, so the event loop runs until it has.
        ASSERT_TRUE(QTest::qWaitFor([&] { return s->isEditing(); }));
    }
    // Drags between two y-up points of a widget.
    static void drag(QWidget* w, Point from, Point to) {
        const auto qt = [&](Point p) { return platform::toQt(p, w->height()).toPoint(); };
        QTest::mousePress(w, Qt::LeftButton, {}, qt(from));
        QTest::mouseMove(w, qt(to));
        QTest::mouseRelease(w, Qt::LeftButton, {}, qt(to));
    }
    // Searches by object name below the surface, so a test needs no pointer to the bar that holds
    // the button.
    CaptureButton* button(const char* name) const {
        auto* found = s->findChild<CaptureButton*>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    void click(const char* name) const { QTest::mouseClick(button(name), Qt::LeftButton); }
    // Gives a widget's place within its parent with y up, measured from the parent's bottom edge,
    // so a bar's frame can be compared directly with the selection.
    static Rect frame(const QWidget* w) {
        return platform::fromQt(QRectF(w->geometry()), w->parentWidget()->height());
    }
};

TEST_F(CaptureEditTest, BarsHoldTheirButtonsInOrder) {
    select({100, 100, 400, 300});
    struct Expected {
        const char* name;
        QString tip;
    };
    const Expected mainBar[] = {
        {"reselect", "Выделить заново"},
        {"tool-0", "Карандаш"},
        {"tool-1", "Линия"},
        {"tool-2", "Стрелка"},
        {"tool-3", "Рамка"},
        {"tool-4", "Маркер"},
        {"tool-5", "Текст"},
        {"tool-6", "Закрасить"},
        {"color", "Цвет · Красный"},
        {"weight", "Толщина линии · средняя"},
        {"undo", "Отменить пометку (Ctrl+Z)"},
    };
    const Expected actionBar[] = {{"save", "Сохранить (Enter или Ctrl+S)"},
                                  {"copy", "Скопировать изображение (Ctrl+C)"},
                                  {"share", "Поделиться ссылкой"},
                                  {"cancel", "Отменить захват (Esc)"}};
    const Expected colourPopup[] = {{"ink-0", "Красный"}, {"ink-1", "Оранжевый"}, {"ink-2", "Жёлтый"},
                                    {"ink-3", "Зелёный"}, {"ink-4", "Синий"},     {"ink-5", "Белый"},
                                    {"ink-6", "Чёрный"}};
    const Expected weightPopup[] = {{"weight-0", "Тонкая"}, {"weight-1", "Средняя"}, {"weight-2", "Толстая"}};
    // The arrays are taken by reference so that std::size still knows their length. The count is a
    // fatal check because the loop indexes the button list by the expected length.
    const auto check = [](const CaptureToolbar* bar, auto& expected) {
        const QList<CaptureButton*> buttons = CaptureSurface::buttonsOf(bar);
        ASSERT_EQ(size_t(buttons.size()), std::size(expected));
        for (size_t i = 0; i < std::size(expected); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(buttons[qsizetype(i)]->objectName(), QString::fromLatin1(expected[i].name));
            EXPECT_EQ(buttons[qsizetype(i)]->toolTip(), expected[i].tip);
            EXPECT_EQ(buttons[qsizetype(i)]->accessibleName(), expected[i].tip);
        }
    };
    check(s->tools, mainBar);
    check(s->actions, actionBar);
    check(s->colors, colourPopup);
    check(s->thickness, weightPopup);

    EXPECT_EQ(button("save")->text(), QStringLiteral("Сохранить"));
    EXPECT_TRUE(button("save")->primary());
    EXPECT_EQ(button("copy")->text(), QStringLiteral("Копировать"));
    EXPECT_EQ(button("share")->text(), QStringLiteral("Ссылка"));
    EXPECT_TRUE(button("cancel")->text().isEmpty());
    EXPECT_EQ(button("weight-2")->text(), QStringLiteral("Толстая"));
    EXPECT_TRUE(button("weight-2")->showsLabel());
    // The images are compared whole, so they have to be generated at the surface's own pixel
    // ratio.
    EXPECT_EQ(button("ink-4")->image(), inkChip(Ink::blue, s->devicePixelRatioF()));
    EXPECT_EQ(button("weight-0")->image(), strokeSample(StrokeWeight::thin, s->devicePixelRatioF()));

    // A capture starts with the arrow, red and the regular weight, each marked as the choice.
    EXPECT_EQ(s->canvas->tool, Tool::arrow);
    for (const char* name : {"tool-2", "ink-0", "weight-1"}) {
        EXPECT_TRUE(button(name)->selected()) << name;
        EXPECT_EQ(button(name)->accessibilityValue(), QStringLiteral("Выбран")) << name;
    }
    EXPECT_FALSE(button("tool-0")->selected());
    EXPECT_FALSE(s->undo->isEnabled()) << "no marks yet";
}

TEST_F(CaptureEditTest, TheToolDecidesWhatColourAndWeightOffer) {
    select({100, 100, 400, 300});
    struct Case {
        const char* button;
        Tool tool;
        bool colour;
        bool weight;
        QString colourTip;
        Ink chip;
    };
    // The order matters. The cover forces black and the marker shows its own yellow, so ending
    // with the pencil proves that red, the ink shared by the other tools, survived both.
    const Case cases[] = {
        {"tool-6", Tool::cover, false, false, "Закраска всегда чёрная", Ink::black},
        {"tool-5", Tool::text, true, false, "Цвет · Красный", Ink::red},
        {"tool-4", Tool::marker, true, true, "Цвет · Жёлтый", Ink::yellow},
        {"tool-0", Tool::pencil, true, true, "Цвет · Красный", Ink::red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        click(c.button);
        EXPECT_EQ(s->canvas->tool, c.tool);
        // Goes over each tool's button, so a previous choice that stayed marked would be caught as
        // well.
        for (const auto& [tool, choice] : s->choices)
            EXPECT_EQ(choice->selected(), tool == c.tool);
        EXPECT_EQ(s->colorButton->isEnabled(), c.colour);
        EXPECT_EQ(s->colorButton->toolTip(), c.colourTip);
        EXPECT_EQ(s->colorButton->accessibleName(), c.colourTip);
        EXPECT_EQ(s->colorButton->image(), inkChip(c.chip, s->devicePixelRatioF()));
        EXPECT_EQ(s->weightButton->isEnabled(), c.weight);
    }
    // Under the cover the popup still marks the ink the other tools will use.
    click("tool-6");
    EXPECT_TRUE(button("ink-0")->selected());
}

TEST_F(CaptureEditTest, PopupsToggleAndApplyTheChoice) {
    select({100, 100, 400, 300});
    click("color");
    EXPECT_TRUE(s->colors->isVisible());
    EXPECT_TRUE(s->colorButton->selected());
    click("color");
    EXPECT_TRUE(s->colors->isHidden());
    EXPECT_FALSE(s->colorButton->selected());

    click("color");
    click("weight");
    EXPECT_TRUE(s->colors->isHidden()) << "one popup at a time";
    EXPECT_TRUE(s->thickness->isVisible());
    EXPECT_TRUE(s->weightButton->selected());
    // One click must do three things: apply the weight, close the popup and release the button
    // that opened it.
    click("weight-0");
    EXPECT_TRUE(s->thickness->isHidden());
    EXPECT_FALSE(s->weightButton->selected());
    EXPECT_EQ(s->canvas->strokeWeight, StrokeWeight::thin);
    EXPECT_EQ(s->weightButton->toolTip(), QStringLiteral("Толщина линии · тонкая"));
    EXPECT_TRUE(button("weight-0")->selected());
    EXPECT_FALSE(button("weight-1")->selected());
    EXPECT_EQ(button("weight-1")->accessibilityValue(), QString());

    // The marker keeps its own ink.
    click("tool-4");
    // The marker is active here, so blue goes to the marker's ink. Going back to the arrow below
    // must bring red back, both in the tooltip and in the popup's mark.
    click("color");
    click("ink-4");
    EXPECT_TRUE(s->colors->isHidden());
    EXPECT_EQ(s->colorButton->toolTip(), QStringLiteral("Цвет · Синий"));
    EXPECT_TRUE(button("ink-4")->selected());
    click("tool-2");
    EXPECT_EQ(s->colorButton->toolTip(), QStringLiteral("Цвет · Красный"));
    EXPECT_TRUE(button("ink-0")->selected());
    EXPECT_FALSE(button("ink-4")->selected());

    // Choosing a tool closes an open popup.
    click("color");
    click("tool-1");
    EXPECT_TRUE(s->colors->isHidden());
}

TEST_F(CaptureEditTest, EditPlacesTheBarsAndAgainAfterReselecting) {
    const Rect selection(100, 100, 400, 300);
    select(selection);
    EXPECT_TRUE(s->tools->isVisible());
    EXPECT_TRUE(s->actions->isVisible());
    EXPECT_TRUE(s->colors->isHidden());
    EXPECT_TRUE(s->thickness->isHidden());
    EXPECT_EQ(frame(s->canvas), selection);

    // The action bar just below, right-aligned; the main bar one column to the right, level at the bottom.
    const Rect actions = frame(s->actions);
    EXPECT_EQ(actions.maxX(), selection.maxX());
    EXPECT_EQ(actions.maxY(), selection.minY() - 6);
    EXPECT_EQ(actions.height(), 46);
    // The left edge is the selection's right edge plus the same gap of 6: 500 + 6 = 506.
    EXPECT_EQ(frame(s->tools), Rect(506, 100, 44, 372));
    for (const char* name : {"save", "copy", "share"})
        EXPECT_TRUE(button(name)->showsLabel()) << name;
    // A button 36 high with 5 above and below fills the bar's 46.
    EXPECT_EQ(frame(button("save")), Rect(5, 5, button("save")->preferredWidth(true), 36));
    EXPECT_EQ(s->actions->separators().size(), 1);
    EXPECT_EQ(frame(button("reselect")), Rect(5, 337, 34, 30));
    EXPECT_EQ(frame(s->undo), Rect(5, 5, 34, 30));
    // Listed from the top down although y points up: the first line lies just below the reselect
    // button, which starts at 337.
    EXPECT_EQ(s->tools->separators(), (QList<Rect>{{10, 332, 24, 1}, {10, 102, 24, 1}}));
    // The colour popup right of the main bar, centred on the colour button.
    EXPECT_EQ(frame(s->colors), Rect(556, 100 + 84 - 19, 206, 38));
    EXPECT_EQ(frame(button("ink-6")), Rect(173, 5, 28, 28));
    EXPECT_EQ(frame(s->thickness).minX(), 556);

    // Reselecting must take the bars away and leave the session with no active surface, while the
    // same surface remains usable for the next drag.
    click("reselect");
    EXPECT_TRUE(s->tools->isHidden());
    EXPECT_TRUE(s->actions->isHidden());
    EXPECT_FALSE(s->isEditing());
    EXPECT_EQ(session->active(), nullptr);

    // The whole display: the action bar inside at the lower right of the usable area.
    drag(s, {0, 0}, {1920, 1080});
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->isEditing(); }));
    EXPECT_EQ(s->selection(), Rect(0, 0, 1920, 1080));
    // With no room below or beside the selection, the bars move inside it and keep 6 from the
    // edges: 1920 - 6 = 1914.
    const Rect inside = frame(s->actions);
    EXPECT_EQ(inside.maxX(), 1914);
    EXPECT_EQ(inside.minY(), 6);
    // The main bar now stands to the left of the action bar: its width of 44 plus the gap of 6
    // makes 50.
    EXPECT_EQ(frame(s->tools), Rect(inside.minX() - 50, 6, 44, 372));
}

TEST_F(CaptureEditTest, AWholeCaptureHandsOverExactlyItsMarks) {
    select({100, 100, 400, 300});
    Canvas* canvas = s->canvas;
    // Drawn with the starting choices, so this becomes the red arrow of regular weight expected at
    // the end.
    drag(canvas, {50, 250}, {150, 180});
    EXPECT_TRUE(s->undo->isEnabled());

    click("color");
    click("ink-4");
    click("weight");
    click("weight-2");
    drag(canvas, {300, 250}, {350, 200});
    ASSERT_EQ(canvas->document()->marks().size(), 2u);
    EXPECT_EQ(canvas->document()->marks()[1].weight, StrokeWeight::thick);
    // Undo removes the blue, thick arrow but not the choices behind it, which is why the label
    // typed later is still blue.
    click("undo");
    EXPECT_EQ(canvas->document()->marks().size(), 1u);
    EXPECT_TRUE(s->undo->isEnabled()) << "one mark is left";

    // A label still being typed is part of what is saved.
    click("tool-5");
    QTest::mouseClick(canvas, Qt::LeftButton, {},
                      platform::toQt(Point{200, 100}, canvas->height()).toPoint());
    // The field appears once the canvas is clicked with the text tool, so it can be looked up only
    // now.
    auto* field = s->findChild<QLineEdit*>(QStringLiteral("labelField"));
    ASSERT_TRUE(field);
    QTest::keyClicks(field, QStringLiteral("Look here"));
    // Saved without confirming the label first; the save itself has to take in the open field's
    // text.
    click("save");

    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, CaptureResult::Outcome::success);
    EXPECT_EQ(results[0].action, CaptureAction::save);
    // The text mark has the same start and end point, and it records the regular weight although
    // thick is still the chosen one, since weight does not apply to text.
    const std::vector<Mark> expected{
        Mark(Tool::arrow, {50, 250}, {150, 180}, QString(), Ink::red, StrokeWeight::regular),
        Mark(Tool::text, {200, 100}, {200, 100}, QStringLiteral("Look here"), Ink::blue,
             StrokeWeight::regular),
    };
    EXPECT_EQ(results[0].document->marks(), expected);
}

TEST_F(CaptureEditTest, ShareOnlyWhenTheSessionAllowsIt) {
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "refused");
        // Each pass gets a new session but shares this list, so it is emptied for the count of one
        // to hold.
        results.clear();
        select({100, 100, 400, 300}, allowed);
        EXPECT_EQ(button("share")->isEnabled(), allowed);
        // Calls the action itself, past the button, so the refusal is shown not to depend on the
        // button being disabled.
        s->shareShot();
        if (!allowed) {
            EXPECT_TRUE(results.empty()) << "even when invoked directly";
            // Copying ends the refused capture normally, which also shows that the ignored share
            // left the session usable.
            s->copyShot();
        }
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].action, allowed ? CaptureAction::share : CaptureAction::copy);
    }
}

TEST_F(CaptureEditTest, AFailedChangeIsAnnouncedAndKeptOnUndo) {
    select({100, 100, 400, 300});
    const QString path = file.toLocalFile();
    // Kept so that the file can later be put back byte for byte.
    const QByteArray grabbed = s->canvas->document()->png();
    {
        // Opening for writing empties the file, and leaving the block closes it, so the new
        // contents are on disk before the next drag tries to add a mark.
        QFile changed(path);
        ASSERT_TRUE(changed.open(QIODevice::WriteOnly));
        changed.write("not the shot");
    }
    // The mark cannot be added to a file that no longer matches the shot, so no mark exists and
    // undo stays disabled. Its tooltip carries the reason instead.
    drag(s->canvas, {50, 250}, {150, 180});
    const QString failure =
        QStringLiteral("Снимок изменился на диске. Откройте его заново перед редактированием.");
    EXPECT_EQ(s->undo->toolTip(), failure);
    EXPECT_FALSE(s->undo->isEnabled());
    // What assistive technology reads out about the surface.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(s)->text(QAccessible::Description), failure);

    // A later success enables undo and leaves the reason in place.
    {
        QFile restored(path);
        ASSERT_TRUE(restored.open(QIODevice::WriteOnly));
        restored.write(grabbed);
    }
    // The same drag as before, so the restored file is the one difference between failure and
    // success.
    drag(s->canvas, {50, 250}, {150, 180});
    EXPECT_TRUE(s->undo->isEnabled());
    EXPECT_EQ(s->undo->toolTip(), failure);
}

} // namespace
