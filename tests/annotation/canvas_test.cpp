/*
 * Drives the canvas with Qt mouse and key events and checks the marks, messages and pixels that
 * result. The geometry functions are tested first on plain numbers; the other tests share a
 * fixture with a canvas of 628 by 428 points, where a 3:2 image gets a 14-point margin and a frame
 * of 600 by 400. Positions are given in the canvas's y-up space and flipped for Qt, while marks
 * are expected in image pixels, so most expected numbers follow from the frame's scale. Some tests
 * also save pictures to look at, which nothing compares.
 */
#include "annotation/canvas.h"
#include "annotation/canvas_geometry.h"
#include "platform/png_codec.h"
#include "support/temp_tree.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>

using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

// Expected after an added mark and after an undo alike.
const QString saved = QStringLiteral("Пометки сохранены в PNG");

TEST(CanvasGeometry, FramesAndMappings) {
    // Letterboxing with the 14-point margin, up and down, and fill mode.
    EXPECT_EQ(canvas::frameForImage({1200, 800}, {628, 428}, false), Rect(14, 14, 600, 400));
    // The margins leave 600 by 400, so a square image grows by min(6, 4) = 4 to 400 by 400 and is
    // centred: (628 - 400) / 2 = 114.
    EXPECT_EQ(canvas::frameForImage({100, 100}, {628, 428}, false), Rect(114, 14, 400, 400));
    // Fill mode drops the margin and the image's proportions, 1.5 here, and takes the whole
    // canvas.
    EXPECT_EQ(canvas::frameForImage({1200, 800}, {628, 428}, true), Rect(0, 0, 628, 428));
    // Two margins of 14 don't fit into 20 points. The size stops at 1 instead of turning negative,
    // and the frame stays centred at (20 - 1) / 2 = 9.5.
    EXPECT_EQ(canvas::frameForImage({10, 10}, {20, 20}, false), Rect(9.5, 9.5, 1, 1));

    const Rect frame(14, 14, 600, 400);
    struct Case {
        const char* name;
        Point location, expected;
    };
    // The frame shows two pixels to a point, so x = 314 gives (314 - 14) * 2 = 600. Points outside
    // are clamped to the image, and a NaN coordinate becomes 0 without spoiling the other one.
    const Case cases[] = {
        {"inside", {314, 214}, {600, 400}},
        {"left of and below the image", {0, 5}, {0, 0}},
        {"right of and above it", {700, 500}, {1200, 800}},
        {"not a number", {std::nan(""), 214}, {0, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canvas::imagePoint(c.location, frame, {1200, 800}), c.expected);
    }

    // The field is 200 by 26 and starts 12 below the click, at 100 - 12 = 88. Near the far corner
    // it is pushed back inside: 600 - 200 = 400 and 400 - 26 = 374. In an area of 150 by 20 the
    // width shrinks to 150, but the height stays 26.
    EXPECT_EQ(canvas::labelFieldFrame({50, 100}, {600, 400}), Rect(50, 88, 200, 26));
    EXPECT_EQ(canvas::labelFieldFrame({590, 399}, {600, 400}), Rect(400, 374, 200, 26));
    EXPECT_EQ(canvas::labelFieldFrame({-5, 3}, {150, 20}), Rect(0, 0, 150, 26));

    // The hint keeps 8 points free at each side and sits 5 below the middle: (428 - 70) / 2 - 5 =
    // 174. At a width of 16 nothing would be left, so it is held at 1.
    EXPECT_EQ(canvas::hintRect({628, 428}), Rect(8, 174, 612, 70));
    EXPECT_EQ(canvas::hintRect({16, 100}), Rect(8, 10, 1, 70));
}

class CanvasTest : public ::testing::Test {
protected:
    TempTree tree;
    QWidget window;
    // Owned by the window through Qt's parent link, so the fixture has no delete of its own.
    Canvas* canvas = new Canvas(&window);
    QStringList reports;

    void SetUp() override {
        window.resize(628, 428);
        canvas->setGeometry(0, 0, 628, 428);
        canvas->changed = [this](const QString& text) { reports << text; };
        window.show();
    }

    // The document gets the bytes read back from the written file, so the two agree until a test
    // changes the file on purpose. Most tests drop the returned pointer and reach the document
    // through the canvas.
    std::shared_ptr<ShotDocument> open(int w, int h, QColor fill = Qt::white) {
        QImage image(w, h, QImage::Format_RGBA8888);
        image.fill(fill);
        const QString path = tree.write(QStringLiteral("shot-%1.png").arg(w), platform::png::encode(image));
        auto document = std::make_shared<ShotDocument>(QUrl::fromLocalFile(path), TempTree::read(path));
        canvas->setDocument(document);
        return document;
    }
    // A point of the canvas in its own y-up space, as Qt sees it.
    QPoint at(double x, double y) const { return QPoint(int(x), int(canvas->height() - y)); }
    // Moves through the midpoint first, so the canvas sees a drag in progress and not just a jump
    // to the end. With a height of 428, y = 64 reaches Qt as 364.
    void drag(Point from, Point to) {
        QTest::mousePress(canvas, Qt::LeftButton, {}, at(from.x, from.y));
        QTest::mouseMove(canvas, at((from.x + to.x) / 2, (from.y + to.y) / 2));
        QTest::mouseMove(canvas, at(to.x, to.y));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, at(to.x, to.y));
    }
    const std::vector<Mark>& marks() { return canvas->document()->marks(); }
};

TEST_F(CanvasTest, DragsBecomeMarksInImagePixels) {
    open(1200, 800); // frame (14, 14, 600, 400): one point is two pixels
    drag({5, 5}, {100, 100});
    EXPECT_TRUE(marks().empty()) << "a press in the margin starts nothing";
    EXPECT_TRUE(reports.isEmpty());

    // Starts at ((114 - 14) * 2, (64 - 14) * 2) = (200, 100). The end at (700, 500) is beyond the
    // frame's far corner (614, 414) and is clamped.
    drag({114, 64}, {700, 500});
    ASSERT_EQ(marks().size(), 1u);
    EXPECT_EQ(marks()[0].tool, Tool::arrow);
    EXPECT_EQ(marks()[0].from, (Point{200, 100}));
    EXPECT_EQ(marks()[0].to, (Point{1200, 800})) << "a drag leaving the image ends on its edge";
    EXPECT_EQ(reports, QStringList{saved});
    EXPECT_FALSE(canvas->preview());

    // Just long enough to be kept; the 1.5 pixels of the next test are not.
    drag({114, 64}, {115, 64}); // two pixels
    EXPECT_EQ(marks().size(), 2u);

    canvas->tool = Tool::pencil;
    // The length limit doesn't apply to the pencil: a plain click leaves a dot whose two ends are
    // equal.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(300, 300));
    ASSERT_EQ(marks().size(), 3u);
    EXPECT_EQ(marks()[2].tool, Tool::pencil);
    EXPECT_EQ(marks()[2].from, marks()[2].to);
}

TEST_F(CanvasTest, ShortStrokesAreDropped) {
    open(900, 600); // scale 2/3: one point is 1.5 pixels
    // Nothing is reported either, because nothing was saved.
    drag({114, 114}, {115, 114});
    EXPECT_TRUE(marks().empty());
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(CanvasTest, MainWindowLabelsComeFromTheDialog) {
    open(1200, 800);
    canvas->tool = Tool::text;
    canvas->lineInk = Ink::blue;
    struct Case {
        const char* name;
        std::optional<QString> typed;
        QString kept; // empty: nothing committed
    };
    // The limit is 180 characters as the user sees them. The last text has 100 letters and 100
    // pairs of "e" with a combining accent: 200 characters in 300 code units. Cutting at 180
    // characters keeps 80 pairs; cutting at 180 code units would keep only 40.
    const Case cases[] = {
        {"cancelled", std::nullopt, {}},
        {"blanks only", QStringLiteral("  \n\t "), {}},
        {"trimmed", QStringLiteral("  Смотри сюда\n"), QStringLiteral("Смотри сюда")},
        {"long", QString(200, u'я'), QString(180, u'я')},
        {"counted in characters, not code units",
         QString(100, u'x') + QString::fromUtf8("e\u0301").repeated(100),
         QString(100, u'x') + QString::fromUtf8("e\u0301").repeated(80)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = marks().size();
        // Takes the place of the modal dialog, which would block the test; no value means that the
        // user cancelled.
        canvas->labelPrompt = [&](QWidget*) { return c.typed; };
        QTest::mouseClick(canvas, Qt::LeftButton, {}, at(314, 214));
        // Marks pile up over the cases, so each one is compared with the count just before its
        // click.
        if (c.kept.isEmpty()) {
            EXPECT_EQ(marks().size(), before);
            continue;
        }
        ASSERT_EQ(marks().size(), before + 1);
        EXPECT_EQ(marks().back().text, c.kept);
        EXPECT_EQ(marks().back().ink, Ink::blue);
        EXPECT_EQ(marks().back().from, (Point{600, 400}));
        EXPECT_EQ(marks().back().weight, StrokeWeight::regular);
    }
}

TEST_F(CanvasTest, TheLabelDialogAsksAndAdds) {
    open(1200, 800);
    canvas->tool = Tool::text;
    // Both rounds type the same text, so the single mark at the end shows that cancelling added
    // nothing.
    for (const bool add : {false, true}) {
        // Has to be queued before the click: the click doesn't return until the dialog closes, and
        // the timer fires inside the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_TRUE(dialog);
            dialog->grab().save(QStringLiteral(OMBRIX_LOOK_DIR "/label-dialog.png"));
            auto* field = dialog->findChild<QLineEdit*>();
            ASSERT_TRUE(field);
            EXPECT_EQ(field->size(), QSize(280, 25));
            EXPECT_EQ(dialog->focusWidget(), field);
            QTest::keyClicks(field, QStringLiteral("  label "));
            QPushButton* button = nullptr;
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->text() == (add ? QStringLiteral("Добавить") : QStringLiteral("Отмена")))
                    button = b;
            ASSERT_TRUE(button);
            button->click();
        });
        QTest::mouseClick(canvas, Qt::LeftButton, {}, at(314, 214));
    }
    ASSERT_EQ(marks().size(), 1u);
    EXPECT_EQ(marks()[0].text, QStringLiteral("label"));
}

TEST_F(CanvasTest, InPlaceLabelsInFillMode) {
    open(1200, 800);
    canvas->fillsSelection = true;
    canvas->tool = Tool::text;
    // Labels ignore the chosen stroke weight; the committed mark below is regular.
    canvas->strokeWeight = StrokeWeight::thick;

    // Esc closes the field, and the end of editing that follows commits nothing.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(100, 100));
    QLineEdit* field = canvas->textInput();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->parentWidget(), &window);
    // The label frame is (100, 88, 200, 26) with y up, so its top edge in Qt's coordinates is 428
    // - 88 - 26 = 314.
    EXPECT_EQ(field->geometry(), QRect(100, 428 - 88 - 26, 200, 26));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Текст на снимке"));
    QTest::keyClicks(field, QStringLiteral("no"));
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(canvas->textInput());
    canvas->finishText(true);
    EXPECT_TRUE(marks().empty());

    // Return commits once.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(100, 100));
    QTest::keyClicks(canvas->textInput(), QStringLiteral("yes"));
    QTest::keyClick(canvas->textInput(), Qt::Key_Return);
    // Ending the edit again after Return must not add the same label twice.
    canvas->finishText(true);
    ASSERT_EQ(marks().size(), 1u);
    EXPECT_EQ(marks()[0].text, QStringLiteral("yes"));
    EXPECT_EQ(marks()[0].weight, StrokeWeight::regular);

    // A second click commits the open label and opens a new field there.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(200, 50));
    QTest::keyClicks(canvas->textInput(), QStringLiteral("first"));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(400, 300));
    ASSERT_EQ(marks().size(), 2u);
    EXPECT_EQ(marks()[1].text, QStringLiteral("first"));
    ASSERT_TRUE(canvas->textInput());
    // The new field belongs to the second click: 300 - 12 = 288 is its lower edge, and x = 400
    // still fits, as 400 + 200 is below 628.
    EXPECT_EQ(canvas->textInput()->geometry().topLeft(), QPoint(400, 428 - 288 - 26));
}

TEST_F(CanvasTest, UndoAndFailedCommitsReport) {
    auto document = open(1200, 800);
    canvas->undoMark();
    EXPECT_TRUE(reports.isEmpty()) << "undo without marks says nothing";

    drag({114, 64}, {300, 200});
    canvas->undoMark();
    // One message for the mark and one for its undo.
    EXPECT_EQ(reports, (QStringList{saved, saved}));
    EXPECT_TRUE(marks().empty());

    // Someone else rewrote the file: the mark is refused and the document stays as it was.
    tree.write(document->file().toLocalFile().section(u'/', -1), "changed elsewhere");
    // Taken after the outside change and before the drag, so the comparison at the end shows what
    // the refused mark did to the picture.
    const QImage before = document->display();
    drag({114, 64}, {300, 200});
    EXPECT_EQ(reports.last(),
              QStringLiteral("Снимок изменился на диске. Откройте его заново перед редактированием."));
    EXPECT_TRUE(marks().empty());
    EXPECT_EQ(document->display(), before);
}

TEST_F(CanvasTest, MarkerKeepsItsOwnInk) {
    EXPECT_EQ(canvas->ink(), Ink::red);
    canvas->tool = Tool::marker;
    EXPECT_EQ(canvas->ink(), Ink::yellow);
    // Goes to the ink of the current tool. The marker has one of its own, and the line ink stays
    // red.
    canvas->setInk(Ink::blue);
    EXPECT_EQ(canvas->markerInk, Ink::blue);
    EXPECT_EQ(canvas->lineInk, Ink::red);
    canvas->tool = Tool::line;
    EXPECT_EQ(canvas->ink(), Ink::red);
}

TEST_F(CanvasTest, LivePreviewHasTheThicknessOfTheFile) {
    open(3000, 2000); // frame (14, 14, 600, 400), scale 0.2; a regular stroke is 12.5 pixels wide
    canvas->tool = Tool::line;
    // The button stays down until the picture has been taken, so it shows the preview and not the
    // committed mark.
    QTest::mousePress(canvas, Qt::LeftButton, {}, at(64, 214));
    QTest::mouseMove(canvas, at(564, 214));
    ASSERT_TRUE(canvas->preview());
    const QImage shown = canvas->grab().toImage();
    shown.save(QStringLiteral(OMBRIX_LOOK_DIR "/canvas-drag.png"));
    // Coverage of the red line across one column of the white image, in points.
    const double inkGreen = color(Ink::red).green();
    double coverage = 0;
    // A white pixel adds 0 and a fully red one adds 1, with antialiased rows in between, so the
    // sum down the column is the line's thickness in points. A stroke of 12.5 pixels at scale 0.2
    // should give 2.5.
    for (int y = 14; y < 414; ++y)
        coverage += (255 - qGreen(shown.pixel(300, y))) / (255 - inkGreen);
    EXPECT_NEAR(coverage, 2.5, 0.25);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, at(564, 214));
    EXPECT_EQ(marks().back().lineWidth({3000, 2000}), 12.5);
}

TEST_F(CanvasTest, FreehandPreviewMatchesTheWrittenMark) {
    open(600, 400); // one point is one pixel, so the preview and the file can be compared pixel by pixel
    canvas->tool = Tool::marker;
    canvas->strokeWeight = StrokeWeight::thick;
    // A marker scribble that crosses itself: its overlaps must not darken, in the preview or in the file.
    const QPoint path[] = {at(100, 100), at(300, 300), at(500, 100),
                           at(100, 300), at(300, 100), at(320, 120)};
    QTest::mousePress(canvas, Qt::LeftButton, {}, path[0]);
    for (const QPoint& p : path) {
        QTest::mouseMove(canvas, p);
        canvas->grab(); // a redraw after every move, as while dragging
    }
    // Both pictures are brought to one format, so that their pixels can be compared directly.
    const QImage live = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, path[std::size(path) - 1]);
    ASSERT_EQ(marks().size(), 1u);
    // The button is up by now, so the canvas draws the committed mark instead of the preview.
    const QImage written = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int differing = 0, worst = 0;
    for (int y = 0; y < live.height(); ++y)
        for (int x = 0; x < live.width(); ++x) {
            const QRgb a = live.pixel(x, y), b = written.pixel(x, y);
            // The largest difference among the three channels. Two limits apply to it: no pixel
            // may be off by more than 40, and fewer than 200 may be off by more than 3.
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            worst = std::max(worst, d);
            differing += d > 3;
        }
    EXPECT_LE(worst, 40) << "antialiased seams may differ a little, nothing more";
    EXPECT_LT(differing, 200);
}

TEST_F(CanvasTest, EmptyCanvasShowsTheHintInItsRectangle) {
    const QImage shown = canvas->grab().toImage();
    shown.save(QStringLiteral(OMBRIX_LOOK_DIR "/canvas-empty.png"));
    // The hint's rectangle has y up, from 174 to 244; flipped within a height of 428 it begins at
    // 428 - 244 = 184.
    const QRect hint = platform::toQt(canvas::hintRect({628, 428}), 428).toRect();
    // No document is open, so the corner shows plain background, and each pixel that differs from
    // it counts as part of the hint.
    const QRgb background = shown.pixel(0, 0);
    int inside = 0, outside = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            (hint.contains(x, y) ? inside : outside) += shown.pixel(x, y) != background;
    EXPECT_GT(inside, 200);
    EXPECT_EQ(outside, 0);
}

} // namespace
