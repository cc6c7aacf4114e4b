// The application menu, the edit menu and the status item: what they offer, in which order, with which keys,
// and that each entry reaches its command. The glyph of the status item is checked pixel by pixel.
#include "annotation/canvas.h"
#include "app/editor_window.h"
#include "app/menu_bar_icon.h"
#include "build_config.h"
#include "controller_fixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSystemTrayIcon>

namespace {

// Adds menu lookups and window activation to the controller fixture. The menus are found by object
// name among the children of the controller's window, and the tests call launch() before asking
// for them.
class MenusTest : public ControllerTest {
protected:
    QMenuBar* mainMenu() const {
        // Null when the window has no such child, which is why the first test asserts on it before
        // reading the titles.
        return controller->window->findChild<QMenuBar*>(QStringLiteral("mainMenu"));
    }
    QMenu* menu(const char* name) const { return controller->window->findChild<QMenu*>(QLatin1String(name)); }
    // The application menu's entry with this title; a failed test when there is none.
    QAction* entry(const QString& title) const {
        const QList<QAction*> entries = menu("applicationMenu")->actions();
        for (QAction* action : entries) {
            if (action->text() == title)
                return action;
        }
        ADD_FAILURE() << "no entry " << title.toStdString();
        // Connected to nothing, so triggering it has no effect and the test can run on to its
        // other checks after the recorded failure. The controller is its parent and deletes it.
        return new QAction(controller.get());
    }
    // Index 0 is copy, 1 paste and 2 undo. value() gives null for an index outside the list, where
    // at() would assert.
    QAction* editEntry(int index) const { return menu("editMenu")->actions().value(index); }

    // Shows the window and makes it the active one, as a click on it would.
    void activateWindow() {
        controller->showWindow();
        QApplication::setActiveWindow(controller->window.get());
        // Keyboard focus and shortcuts depend on an active window, so the helper waits for that
        // before returning. A failed assertion here leaves only the helper, not the test that
        // called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window.get()));
    }
};

TEST_F(MenusTest, TheMenusOfferTheCommandsInOrderWithTheirKeys) {
    launch();
    ASSERT_TRUE(mainMenu());
    QStringList titles;
    for (const QAction* top : mainMenu()->actions())
        titles << top->text();
    EXPECT_EQ(titles, QStringList({"Ombrix", "Правка"}));
    EXPECT_EQ(controller->window->layout()->menuBar(), mainMenu()) << "the bar stands above the content";

    struct Row {
        const char* title;
        QKeySequence key;
    };
    // An empty key sequence means that the entry has no shortcut. The row with the empty title is
    // the separator before the quit entry.
    const std::vector<Row> application{{"Открыть редактор", {}},
                                       {"Миниатюра снимка", {}},
                                       {"Снять область", {}},
                                       {"Папка снимков", {}},
                                       {"Хранилище снимков…", QKeySequence(QStringLiteral("Ctrl+,"))},
                                       {"Личный кабинет", {}},
                                       {"", {}},
                                       {"Завершить Ombrix", QKeySequence(QStringLiteral("Ctrl+Q"))}};
    const QList<QAction*> entries = menu("applicationMenu")->actions();
    // Asserted before the loop, which indexes both lists with the same i and would run past the
    // end of a shorter menu.
    ASSERT_EQ(entries.size(), qsizetype(application.size()));
    for (size_t i = 0; i < application.size(); ++i) {
        EXPECT_EQ(entries[qsizetype(i)]->text(), QString::fromUtf8(application[i].title)) << i;
        EXPECT_EQ(entries[qsizetype(i)]->shortcut(), application[i].key) << application[i].title;
        // Checked for each row, so a separator in another place fails as surely as a missing one
        // at index 6.
        EXPECT_EQ(entries[qsizetype(i)]->isSeparator(), i == 6) << i;
    }

    const std::vector<Row> edit{{"Копировать", QKeySequence(QStringLiteral("Ctrl+C"))},
                                {"Вставить", QKeySequence(QStringLiteral("Ctrl+V"))},
                                {"Отменить пометку", QKeySequence(QStringLiteral("Ctrl+Z"))}};
    ASSERT_EQ(menu("editMenu")->actions().size(), qsizetype(edit.size()));
    for (size_t i = 0; i < edit.size(); ++i) {
        EXPECT_EQ(editEntry(int(i))->text(), QString::fromUtf8(edit[i].title));
        EXPECT_EQ(editEntry(int(i))->shortcut(), edit[i].key) << edit[i].title;
    }

    ASSERT_TRUE(controller->tray);
    EXPECT_EQ(controller->tray->toolTip(), "Ombrix · Снимок области Ctrl+Shift+2");
    ASSERT_TRUE(controller->tray->contextMenu());
    // Compares pointers: both menus hold the same QAction objects, and copies with equal titles
    // would fail here. A change to an entry therefore shows in both places.
    EXPECT_EQ(controller->tray->contextMenu()->actions(), entries)
        << "the status item's menu has the same entries, so the same commands";
    EXPECT_FALSE(controller->tray->icon().isNull());
}

TEST_F(MenusTest, EachApplicationEntryRunsItsCommand) {
    shot("Ombrix 2026-01-01 в 10.00.00-AAAAAAAA.png");
    launch();

    // The entries run one after another on the same controller, so each step starts from the state
    // the last one left. The window opened here is the one that the preview entry then has to
    // hide.
    entry("Открыть редактор")->trigger();
    EXPECT_TRUE(controller->window->isVisible());

    entry("Миниатюра снимка")->trigger();
    EXPECT_TRUE(controller->previewVisible());
    EXPECT_FALSE(controller->window->isVisible());

    entry("Папка снимков")->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], url(folder));

    entry("Личный кабинет")->trigger();
    ASSERT_EQ(opened.size(), 2);
    // Only the end of the path is compared, which leaves the host to the service setting.
    EXPECT_TRUE(opened[1].path().endsWith("/cabinet/")) << opened[1].toString().toStdString();

    entry("Снять область")->trigger();
    EXPECT_TRUE(controller->captureInProgress);
    // Asserted before finishCapture(), which needs a running session to finish.
    ASSERT_TRUE(controller->captureSession);
    finishCapture(CaptureAction::save);
    // The shot placed before launch and the captured one make two.
    EXPECT_EQ(saved().size(), 2) << "the capture started from the menu is saved";

    entry("Хранилище снимков…")->trigger();
    EXPECT_TRUE(controller->choosingStorage);
    EXPECT_TRUE(controller->window->isVisible()) << "the choice is shown on the window";
}

TEST_F(MenusTest, UndoActsOnTheCanvasAndIsSilentWithoutMarks) {
    shot("Ombrix 2026-01-01 в 10.00.00-AAAAAAAA.png");
    launch();
    QAction* undo = editEntry(2);
    // The text after launch serves as the baseline. An undo with nothing to act on must leave it
    // alone, neither clearing it nor reporting an error.
    const QString launched = status();
    undo->trigger();
    EXPECT_EQ(status(), launched) << "no document: nothing happens";

    open(0);
    const QString opened = status();
    undo->trigger();
    EXPECT_EQ(status(), opened) << "a document without marks: nothing happens";

    controller->canvas->commit(Mark(Tool::box, {4, 4}, {30, 20}, {}, Ink::red));
    // Makes sure that the mark was really added; otherwise the empty list after the undo would
    // prove nothing.
    ASSERT_EQ(controller->canvas->document()->marks().size(), 1u);
    undo->trigger();
    EXPECT_TRUE(controller->canvas->document()->marks().empty());
}

TEST_F(MenusTest, CopyAndPasteGoToTheFocusedWidget) {
    shot("Ombrix 2026-01-01 в 10.00.00-AAAAAAAA.png");
    launch();
    // A text field added by the test as a widget that does support copy and paste. The window is
    // its parent and deletes it.
    auto* field = new QLineEdit(QStringLiteral("подпись"), controller->window.get());
    field->show();
    activateWindow();
    field->setFocus();
    field->selectAll();
    // Earlier clipboard text, so that finding the field's text afterwards proves that the copy
    // took place.
    QApplication::clipboard()->setText(QStringLiteral("прежнее"));

    // The entries are enabled or disabled for the focused widget when the menu is about to show.
    // Emitting the signal by hand triggers that update without opening the menu.
    emit menu("editMenu")->aboutToShow();
    EXPECT_TRUE(editEntry(0)->isEnabled());
    EXPECT_TRUE(editEntry(1)->isEnabled());
    editEntry(0)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "подпись");
    // A different text, fully selected: the paste has to replace it, and one that merely inserted
    // would leave the dash behind.
    field->setText(QStringLiteral("-"));
    field->selectAll();
    editEntry(1)->trigger();
    EXPECT_EQ(field->text(), "подпись");

    // The list has no copy or paste: the entries are offered disabled and do nothing if run.
    controller->table->setFocus();
    QApplication::clipboard()->setText(QStringLiteral("прежнее"));
    emit menu("editMenu")->aboutToShow();
    EXPECT_FALSE(editEntry(0)->isEnabled());
    EXPECT_FALSE(editEntry(1)->isEnabled());
    // Triggering a disabled action does nothing in Qt, so the entry is enabled by force. Only then
    // is the command itself run with a focused widget that cannot copy, and it has to leave the
    // clipboard alone.
    editEntry(0)->setEnabled(true);
    editEntry(0)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "прежнее");
}

TEST_F(MenusTest, KeysReachTheCommandsInTheWindowAndInTheOpenStatusMenu) {
    shot("Ombrix 2026-01-01 в 10.00.00-AAAAAAAA.png");
    launch();
    activateWindow();
    open(0);
    controller->canvas->commit(Mark(Tool::box, {4, 4}, {30, 20}, {}, Ink::red));
    controller->canvas->setFocus();
    // The key goes to the window and not to the action, so the check covers the shortcut's way to
    // the command as well as the undo.
    QTest::keyClick(controller->window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(controller->canvas->document()->marks().empty()) << "Ctrl+Z in the window";

    // With the window out of the way, the open status menu alone is left to receive the next key.
    controller->window->hide();
    QMenu* status = controller->tray->contextMenu();
    status->popup(QPoint(40, 40));
    // The popup has to be on screen before the key is sent, or the key could arrive while the menu
    // is not yet there to handle it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(status));
    QTest::keyClick(status, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(controller->choosingStorage) << "Ctrl+, with the status menu open";
    // Running an entry by its key also closes the menu, as choosing it with the mouse would.
    EXPECT_FALSE(status->isVisible());
}

// Where the glyph has ink, drawn at twice the point size so each probe falls on a whole stroke. Points are
// in the glyph's own space: 20 × 20, origin at the top left.
TEST(MenuBarIcon, StrokesTheFrameAndTheTwoCornerMarksAndFillsNothing) {
    const QImage glyph = menuBarImage(2);
    ASSERT_EQ(glyph.size(), QSize(40, 40));
    // 40 pixels at a device pixel ratio of 2 make 20 points, so the larger image still takes up
    // the same space on a panel.
    EXPECT_EQ(glyph.deviceIndependentSize(), QSizeF(20, 20));
    struct Probe {
        const char* name;
        QPointF point;
        bool ink;
    };
    // Probes without ink matter as much as those with it: they show that the corners are rounded,
    // that two of the four corner marks are absent and that no outline is filled.
    const Probe probes[] = {
        {"frame, left side", {1.75, 10}, true},
        {"frame, right side", {18.25, 10}, true},
        {"frame, top side", {10, 3.25}, true},
        {"frame, bottom side", {10, 16.75}, true},
        {"outside the frame, above", {10, 1.5}, false},
        {"outside the frame, below", {10, 18.5}, false},
        {"outside the frame, left", {0.4, 10}, false},
        {"rounded corner cut away", {1.1, 2.6}, false},
        {"upper-left mark, upright", {5.75, 8.5}, true},
        {"upper-left mark, across", {7.5, 6.75}, true},
        {"upper-left mark, round end", {8.6, 6.6}, true},
        {"lower-right mark, upright", {14.25, 11.5}, true},
        {"lower-right mark, across", {12.5, 13.25}, true},
        {"no mark in the upper-right", {14.25, 7.5}, false},
        {"no mark in the lower-left", {5.75, 12.5}, false},
        {"centre unfilled", {10, 10}, false},
        {"inside the upper-left mark's corner, unfilled", {7.5, 8.5}, false},
        {"inside the lower-right mark's corner, unfilled", {12.5, 11.5}, false},
    };
    for (const Probe& probe : probes) {
        // Points become pixels by doubling and rounding: the left side at (1.75, 10) gives (3.5,
        // 20) and reads pixel (4, 20).
        const QColor pixel = glyph.pixelColor((probe.point * 2).toPoint());
        // Ink must be fully opaque black, so a half-covered edge pixel would fail. Elsewhere only
        // alpha is compared, because the colour of a fully transparent pixel has no visible
        // meaning.
        if (probe.ink) {
            EXPECT_EQ(pixel, QColor(Qt::black)) << probe.name;
        } else {
            EXPECT_EQ(pixel.alpha(), 0) << probe.name;
        }
    }
}

// The status item's image on light and dark panels: the glyph's outline stands out from each, and the
// inside stays the panel's. The bare black glyph would vanish on the dark ones.
TEST(MenuBarIcon, TheStatusItemImageShowsOnLightAndDarkPanels) {
    const QIcon icon = statusItemIcon(1);
    // A tray that draws by name finds the same glyph in the icon theme; the package installs it there.
    EXPECT_EQ(icon.name(), QString::fromUtf8(buildconfig::bundleIdentifier) + QStringLiteral("-symbolic"));
    const QPixmap pixmap = icon.pixmap(QSize(20, 20));
    ASSERT_FALSE(pixmap.isNull());
    for (const QColor panel :
         {QColor(Qt::white), QColor(236, 236, 236), QColor(40, 40, 40), QColor(Qt::black)}) {
        // The format carries no alpha, so translucent edges of the glyph blend into the panel
        // colour and the pixels read back are what a user would see.
        QImage shown(20, 20, QImage::Format_RGB32);
        shown.fill(panel);
        // The temporary painter is destroyed at the end of this statement, which finishes the
        // drawing before any pixel is read.
        QPainter(&shown).drawPixmap(0, 0, pixmap);
        int strongest = 0;
        int standingOut = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                // Difference in grey level, from 0 to 255. A black pixel on the panel of 40
                // differs by just 40, below the 60 counted as standing out, so a glyph of black
                // alone would score nothing there.
                const int contrast = std::abs(qGray(shown.pixel(x, y)) - qGray(panel.rgb()));
                strongest = std::max(strongest, contrast);
                standingOut += contrast >= 60;
            }
        }
        // Two limits, because either alone could mislead: a few strong pixels would satisfy this
        // one with most of the outline lost, and the count below would accept an outline that is
        // complete but faint.
        EXPECT_GE(strongest, 120) << "panel " << panel.name().toStdString();
        EXPECT_GE(standingOut, 60) << "the whole outline, panel " << panel.name().toStdString();
        EXPECT_EQ(shown.pixelColor(10, 10), panel) << "the inside stays the panel's";
    }
}

} // namespace
