/*
 * Checks the drawn output and behaviour of the capture bar's glyphs, buttons and background by
 * rendering them into images and comparing chosen pixels. Expected colours are blended by hand
 * with the small helpers at the top and compared within a tolerance, so the tests pin down
 * appearance without stored pictures. Glyph and width tests need no window, while the hover, focus
 * and bar tests use fixtures that show a real one, because those depend on pointer position,
 * activation or paint events. The pointer is shared state for the whole screen, so the button
 * fixture parks it away from the button before each test.
 */
#include "capture/capture_button.h"
#include "capture/capture_toolbar.h"
#include "capture/glyphs.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

using platform::Rect;

namespace {

// The bar's own background, which every button is drawn over.
const QColor barBackground = QColor::fromRgbF(0.067f, 0.082f, 0.13f);
const QColor accent = CaptureToolbar::accent();

// The colour is taken by value, so shared constants such as the accent are not altered.
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

// `top` composited source-over onto the opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom) {
    // Each channel is t * a + b * (1 - a). White at 0.16 over the bar's red of 0.067 gives 0.16 +
    // 0.067 * 0.84 = 0.216, about 55 of 255. The result is opaque, so it can serve as the bottom
    // of a further blend, as a button's fill does under its glyph.
    const double a = top.alphaF();
    const auto mix = [a](double t, double b) { return float(t * a + b * (1 - a)); };
    return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                            mix(top.blueF(), bottom.blueF()));
}

// The tolerance is in steps of 0 to 255 per channel and absorbs rounding in premultiplied
// blending. The checks do not stop the test, so one wrong pixel reports each channel that is off.
// Alpha is not compared; tests that care about it read it separately.
void expectPixel(const QImage& image, QPoint at, const QColor& expected, int tolerance = 2) {
    const QColor actual = image.pixelColor(at);
    EXPECT_LE(std::abs(actual.red() - expected.red()), tolerance) << "red at " << at.x() << "," << at.y();
    EXPECT_LE(std::abs(actual.green() - expected.green()), tolerance)
        << "green at " << at.x() << "," << at.y();
    EXPECT_LE(std::abs(actual.blue() - expected.blue()), tolerance) << "blue at " << at.x() << "," << at.y();
}

// Passing DrawChildren alone leaves out DrawWindowBackground, so Qt does not fill the image with
// the widget's palette and the backdrop shows wherever the widget paints nothing. The image has a
// pixel ratio of 1, so pixel positions are the widget's own coordinates.
QImage rendered(QWidget& widget, const QColor& backdrop) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(backdrop);
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// Returns the unrounded advance. Callers add it to glyph and padding first and round up once at
// the end; rounding here as well could make an expected width one too large.
double titleWidth(const QString& title, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(12);
    font.setWeight(weight);
    return QFontMetricsF(font).horizontalAdvance(title);
}

// Every symbol a bar or the quick preview asks for.
QStringList symbolNames() {
    QStringList names;
    for (Tool tool : allCases<Tool>())
        names << symbolName(tool);
    for (const char* name : {"viewfinder", "lineweight", "arrow.uturn.backward", "square.and.arrow.down",
                             "doc.on.doc", "link", "xmark"})
        names << QString::fromLatin1(name);
    return names;
}

TEST(Glyphs, EveryNamedSymbolIsDrawnInsideItsBox) {
    for (const QString& name : symbolNames()) {
        SCOPED_TRACE(name.toStdString());
        // Fatal on purpose: without a glyph the size and ink checks below would have nothing to
        // measure. The trace above tells which name stopped the loop.
        ASSERT_TRUE(platform::hasGlyph(name));
        const QSizeF size = platform::glyphSize(name);
        EXPECT_GE(size.width(), 10);
        EXPECT_LE(size.width(), 24);
        EXPECT_GE(size.height(), 10);
        EXPECT_LE(size.height(), 24);

        // Drawn at its natural size with a 4-pixel margin: ink inside the box, nothing outside.
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        platform::drawGlyph(painter, name, QRectF(QPointF(4, 4), size), Qt::white);
        // Painting has to be finished before the image's pixels are read.
        painter.end();
        // Rounded up because a fractional size leaves a partly covered last column or row. A width
        // of 17.5 gives 18 columns, 4 to 21, and faint ink in column 21 still counts as inside.
        const QRect box(4, 4, int(std::ceil(size.width())), int(std::ceil(size.height())));
        int inside = 0, outside = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0)
                    ++(box.contains(x, y) ? inside : outside);
        EXPECT_EQ(outside, 0);
        EXPECT_GT(inside, 20);
    }
    // An unknown name must be answered quietly, with no glyph and an empty size.
    EXPECT_FALSE(platform::hasGlyph(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(platform::glyphSize(QStringLiteral("no.such.symbol")).isEmpty());
}

TEST(Glyphs, TranslucentColourCoversEveryPartOnce) {
    // The arrow's head meets its shaft; where they overlap the colour must not build up.
    QImage image(30, 30, QImage::Format_ARGB32_Premultiplied);
    // On opaque black one coat of half-transparent white gives about 128. A second coat on the
    // same pixel would give about 191, so the brightest pixel in the image reveals any overlap
    // painted twice. One channel is enough, as white on black is grey throughout.
    image.fill(Qt::black);
    QPainter painter(&image);
    platform::drawGlyph(painter, QStringLiteral("arrow.up.right"), QRectF(0, 0, 26, 26),
                        withAlpha(Qt::white, 0.5));
    painter.end();
    int maxGreen = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            maxGreen = std::max(maxGreen, qGreen(image.pixel(x, y)));
    EXPECT_NEAR(maxGreen, 128, 2);
}

TEST(Glyphs, ChipAndSampleImages) {
    // At a ratio of 2 the 18-point chip is 36 pixels wide, so pixel (18, 18) is its middle and
    // (18, 4) lies two points below its top edge. Pixel lookups ignore the ratio;
    // deviceIndependentSize() applies it.
    const QImage chip = inkChip(Ink::blue, 2);
    EXPECT_EQ(chip.deviceIndependentSize(), QSizeF(18, 18));
    expectPixel(chip, {18, 18}, color(Ink::blue));
    // The ring at the disc's edge, and nothing in the corners.
    expectPixel(chip, {18, 4}, QColor::fromRgbF(0.78f, 0.78f, 0.78f), 40);
    EXPECT_EQ(qAlpha(chip.pixel(1, 1)), 0);

    for (StrokeWeight weight : allCases<StrokeWeight>()) {
        const QImage sample = strokeSample(weight);
        EXPECT_EQ(sample.size(), QSize(20, 14));
        // Opaque coverage down the middle column is the stroke's width.
        double coverage = 0;
        for (int y = 0; y < sample.height(); ++y)
            coverage += qAlpha(sample.pixel(10, y)) / 255.0;
        // Summing alpha measures fractional widths too: a stroke 2.5 wide can cover two rows fully
        // and two by a quarter, and still adds up to 2.5.
        EXPECT_NEAR(coverage, multiplier(weight) * 2.5, 0.1) << rawValue(weight).toStdString();
    }
}

// The expected widths follow two formulas. Without a drawn label the width is the glyph plus 18,
// rounded up, but at least 34. With one it is glyph + 8 + title + 26, or + 32 for a primary
// button, whose title is measured in the heavier weight.
TEST(CaptureButton, PreferredWidth) {
    const double saveGlyph = platform::glyphSize(QStringLiteral("square.and.arrow.down")).width();
    const double copyGlyph = platform::glyphSize(QStringLiteral("doc.on.doc")).width();
    // These two guard the table's premises: 16 + 18 = 34 is where the minimum stops applying, so
    // one glyph must lie on each side of it.
    ASSERT_LE(platform::glyphSize(QStringLiteral("pencil")).width(), 16);
    ASSERT_GT(platform::glyphSize(QStringLiteral("eye.slash")).width(), 16);
    struct Case {
        const char* name;
        QString symbol;
        QImage image;
        QString title;
        bool primary;
        bool withLabel;
        double expected;
    };
    const QString save = QStringLiteral("Сохранить"), copy = QStringLiteral("Копировать");
    const QString regular = rawValue(StrokeWeight::regular);
    // Asking for a label has no effect when the title is empty. A title with no image still pays
    // for the 8-wide gap. The chip is 36 pixels but 18 points wide, so its row expects 18 + 18 =
    // 36, not 54.
    const Case cases[] = {
        {"tool glyph at most 16 wide", QStringLiteral("pencil"), {}, {}, false, false, 34},
        {"a label asked for, but no title", QStringLiteral("pencil"), {}, {}, false, true, 34},
        {"wider glyph",
         QStringLiteral("eye.slash"),
         {},
         {},
         false,
         false,
         std::ceil(platform::glyphSize(QStringLiteral("eye.slash")).width() + 18)},
        {"no image", {}, {}, {}, false, false, 34},
        {"no image, titled", {}, {}, copy, false, true, std::ceil(8 + titleWidth(copy, QFont::Medium) + 26)},
        {"save with label, semibold",
         QStringLiteral("square.and.arrow.down"),
         {},
         save,
         true,
         true,
         std::ceil(saveGlyph + 8 + titleWidth(save, QFont::DemiBold) + 32)},
        {"save without label",
         QStringLiteral("square.and.arrow.down"),
         {},
         save,
         true,
         false,
         std::max(34.0, std::ceil(saveGlyph + 18))},
        {"copy with label, medium",
         QStringLiteral("doc.on.doc"),
         {},
         copy,
         false,
         true,
         std::ceil(copyGlyph + 8 + titleWidth(copy, QFont::Medium) + 26)},
        {"ink chip, measured in points", {}, inkChip(Ink::red, 2), {}, false, false, 36},
        {"weight sample with label",
         {},
         strokeSample(StrokeWeight::regular),
         regular,
         false,
         true,
         std::ceil(20 + 8 + titleWidth(regular, QFont::Medium) + 26)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureButton button;
        // A null image means the row is about a symbol. Rows with neither set an empty symbol
        // name, which must count as a glyph of no width.
        if (c.image.isNull())
            button.setSymbol(c.symbol);
        else
            button.setImage(c.image);
        button.setText(c.title);
        button.setPrimary(c.primary);
        EXPECT_DOUBLE_EQ(button.preferredWidth(c.withLabel), c.expected);
    }
}

// A shown window, so the buttons have places on the screen that the pointer can be over.
class ButtonTest : public ::testing::Test {
protected:
    // Waiting for exposure makes sure the window is really on screen before global positions are
    // used. The pointer is then moved off, so a position left by an earlier test cannot make a new
    // button hovered.
    void SetUp() override {
        window.setGeometry(100, 100, 300, 100);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        pointAway();
    }

    // The button is both a child of the window and owned by the returned pointer. That works
    // because the pointer is local to the test body and dies before the window, and a destroyed
    // child removes itself from its parent. It covers x 10 to 43 and y 10 to 39 of the window,
    // well clear of pointAway().
    std::unique_ptr<CaptureButton> button(const QString& symbol) {
        auto made = std::make_unique<CaptureButton>(&window);
        made->setSymbol(symbol);
        made->setGeometry(10, 10, 34, 30);
        made->show();
        return made;
    }

    void pointAt(QWidget& widget, QPoint local) { QCursor::setPos(widget.mapToGlobal(local)); }
    void pointAway() { QCursor::setPos(window.mapToGlobal(QPoint(250, 90))); }

    QWidget window;
};

TEST_F(ButtonTest, EveryStateIsDrawn) {
    const QColor dark = QColor::fromRgbF(0.07f, 0.11f, 0.09f);
    const QColor white94 = withAlpha(Qt::white, 0.94), white34 = withAlpha(Qt::white, 0.34);
    // Pressed scales each channel of the accent by 0.83. Hovered moves the same base a fifth of
    // the way to white: 0.75 + 0.2 * 0.25 = 0.8 for red, and 0.45 + 0.2 * 0.55 = 0.56 for blue.
    const QColor accentPressed = QColor::fromRgbF(0.75f * 0.83f, 0.97f * 0.83f, 0.45f * 0.83f);
    const QColor accentHovered = QColor::fromRgbF(0.8f, 0.976f, 0.56f);
    struct Case {
        const char* name;
        bool primary, selected, enabled, hovered, pressed;
        QColor fill; // invalid: nothing drawn over the bar
        QColor foreground;
    };
    // The rows fix the precedence of states. Disabled beats hover and press, so those rows keep
    // the resting fill. Pressed beats hover on primary and plain buttons, while a selected button
    // uses the same fill for both.
    const Case cases[] = {
        {"primary", true, false, true, false, false, accent, dark},
        {"primary, hovered", true, false, true, true, false, accentHovered, dark},
        {"primary, pressed", true, false, true, true, true, accentPressed, dark},
        {"primary, disabled and hovered", true, false, false, true, false, accent, dark},
        {"selected", false, true, true, false, false, withAlpha(accent, 0.16), accent},
        {"selected, hovered", false, true, true, true, false, withAlpha(accent, 0.28), accent},
        {"selected, pressed", false, true, true, false, true, withAlpha(accent, 0.28), accent},
        {"selected, disabled and hovered", false, true, false, true, false, withAlpha(accent, 0.16), accent},
        {"plain", false, false, true, false, false, {}, white94},
        {"plain, hovered", false, false, true, true, false, withAlpha(Qt::white, 0.12), white94},
        {"plain, pressed", false, false, true, true, true, withAlpha(Qt::white, 0.21), white94},
        {"plain, disabled and hovered", false, false, false, true, false, {}, white34},
        {"plain, disabled and held down", false, false, false, false, true, {}, white34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The weight symbol's thick bottom bar gives a run of pixels fully inside the glyph.
        auto b = button(QStringLiteral("lineweight"));
        b->setPrimary(c.primary);
        b->setSelected(c.selected);
        if (c.hovered)
            pointAt(*b, {17, 15});
        else
            pointAway();
        b->setEnabled(false); // recomputes the hover from the pointer
        b->setEnabled(c.enabled);
        // Fatal, since a wrong hover state would turn the pixel failures below into misleading
        // ones.
        ASSERT_EQ(b->hovered(), c.hovered);
        // The pressed state is set directly, without mouse events, so it can be combined with a
        // pointer elsewhere or a disabled button.
        b->setDown(c.pressed);

        const QImage image = rendered(*b, barBackground);
        // An invalid colour is not a transparent one, so rows without a fill compare with the bare
        // bar instead of going through over().
        const QColor fill = c.fill.isValid() ? over(c.fill, barBackground) : barBackground;
        // Column 4 is inside the fill but left of the centred glyph; an 18-wide glyph in 34 starts
        // at column 8.
        expectPixel(image, {4, 15}, fill);
        // Disabling multiplies the foreground's alpha by 0.42 on top of the row's own colour. For
        // a plain disabled button that is 0.34 * 0.42, about 0.14. The glyph is blended over the
        // fill, not over the bar.
        expectPixel(image, {17, 19},
                    over(withAlpha(c.foreground, c.foreground.alphaF() * (c.enabled ? 1 : 0.42)), fill));
        // Only a selected button has the outline, half on the outermost column.
        expectPixel(image, {0, 15},
                    c.selected && !c.primary ? over(withAlpha(accent, 0.32), barBackground) : barBackground);
        // The corners stay outside the rounded shape.
        expectPixel(image, {1, 1}, barBackground);
    }
}

TEST_F(ButtonTest, GlyphAndLabelAreCentredTogether) {
    const QString title = rawValue(StrokeWeight::regular);
    auto b = button(QStringLiteral("lineweight"));
    b->setText(title);
    const int width = int(b->preferredWidth(true));
    b->resize(width, 30);
    const double labelWidth = titleWidth(title, QFont::Medium);
    // Counts pixels that differ from the backdrop, which works here because a plain button without
    // hover draws no fill. Rows 4 to 25 leave out the button's edges.
    const auto inked = [](const QImage& image, int x0, int x1) {
        int count = 0;
        for (int y = 4; y < 26; ++y)
            for (int x = x0; x < x1; ++x)
                count += image.pixel(x, y) != barBackground.rgb();
        return count;
    };

    // Glyph, gap and label are centred as one block of 18 + 8 + label. As the width is that block
    // plus 26, rounded up, the left margin is between 13 and 13.5, and column left + 9 is the
    // glyph's middle.
    const double left = (width - (18 + 8 + labelWidth)) / 2;
    QImage image = rendered(*b, barBackground);
    expectPixel(image, {int(left + 9), 19}, over(withAlpha(Qt::white, 0.94), barBackground));
    expectPixel(image, {int(left) - 2, 19}, barBackground);
    EXPECT_GT(inked(image, int(left + 18 + 8), int(left + 18 + 8 + labelWidth)), 20);

    // The title and the width stay as they are, so the glyph alone must move to the middle and the
    // space to its right must become empty.
    b->setShowsLabel(false);
    image = rendered(*b, barBackground);

    const double centred = (width - 18) / 2.0;
    expectPixel(image, {int(centred + 1), 19}, over(withAlpha(Qt::white, 0.94), barBackground));
    EXPECT_EQ(inked(image, int(centred + 18 + 1), width - 2), 0);
}

TEST_F(ButtonTest, HoverFollowsThePointer) {
    auto b = button(QStringLiteral("pencil"));
    EXPECT_FALSE(b->hovered());

    // The events are sent by hand while the real pointer stays away, so this part shows that enter
    // and leave alone are enough to change the hover state.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(b.get(), &enter);
    EXPECT_TRUE(b->hovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(b.get(), &leave);
    EXPECT_FALSE(b->hovered());

    // Changes that bring no enter or leave event read the pointer where it is.
    pointAt(*b, {17, 15});
    b->hide();
    b->show();
    EXPECT_TRUE(b->hovered());
    pointAway();
    b->setEnabled(false);
    EXPECT_FALSE(b->hovered());
    pointAt(*b, {40, 15}); // just right of the button
    b->setEnabled(true);
    EXPECT_FALSE(b->hovered());
    // The pointer has not moved: at x 40 it was outside a width of 34 and is inside one of 44.
    b->resize(44, 30);
    EXPECT_TRUE(b->hovered());
}

TEST_F(ButtonTest, KeyboardFocusDrawsARing) {
    auto b = button(QStringLiteral("pencil"));
    // A widget has focus only while its window is the active one, so activation must be complete
    // before setFocus() is checked.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QImage before = rendered(*b, barBackground);
    b->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(b->hasFocus());
    const QImage focused = rendered(*b, barBackground);
    // Column 1 lies on the ring and must change; a point three rows below the top edge lies inside
    // it and must not.
    EXPECT_NE(focused.pixelColor(1, 15), before.pixelColor(1, 15));
    EXPECT_EQ(focused.pixelColor(15, 3), before.pixelColor(15, 3));

    // A click leaves the keyboard where it was.
    auto other = button(QStringLiteral("xmark"));
    other->move(60, 10);
    QTest::mouseClick(other.get(), Qt::LeftButton);
    EXPECT_TRUE(b->hasFocus());
}

TEST(CaptureButton, SelectionIsTheAccessibleValue) {
    CaptureButton button;
    button.setToolTip(QStringLiteral("Карандаш"));
    // Qt keeps and frees this interface itself, so the test must not delete it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&button);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Карандаш"));

    button.setSelected(false);
    // A null QString compares equal to an empty one, so the comparison below cannot tell them
    // apart. The separate check requires a value that is present but empty while the button is
    // unselected.
    EXPECT_FALSE(accessible->text(QAccessible::Value).isNull());
    EXPECT_EQ(accessible->text(QAccessible::Value), QString());
    button.setSelected(true);
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("Выбран"));
    button.setSelected(false);
    EXPECT_FALSE(accessible->text(QAccessible::Value).isNull());
    EXPECT_TRUE(accessible->text(QAccessible::Value).isEmpty());
}

// A bar as the overlay holds it: a shown child, with room around it for its shadow.
class BarTest : public ::testing::Test {
protected:
    // The white window makes the shadow measurable as darkening. The bar ends at x 250 and y 86,
    // leaving 50 points to the right and 54 below for the shadow to fade out.
    void SetUp() override {
        window.setAutoFillBackground(true);
        window.setPalette(QPalette(Qt::white));
        window.resize(300, 140);
        bar->setGeometry(origin.x(), origin.y(), 200, 46);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Grabs the window rather than the bar, since the shadow falls outside the bar's own
    // rectangle.
    QImage shown() { return window.grab().toImage(); }
    // A pixel of the bar, by the bar's own Qt coordinates.
    void expectBarPixel(const QImage& image, QPoint at, const QColor& expected) {
        expectPixel(image, at + origin, expected);
    }

    const QPoint origin{50, 40};
    QWidget window;
    // Owned by the window as its child, so the fixture does not delete it.
    CaptureToolbar* bar = new CaptureToolbar(&window);
};

TEST_F(BarTest, BackgroundBorderAndSeparators) {
    const QColor border = over(withAlpha(Qt::white, 0.24), barBackground);
    const QColor separator = over(withAlpha(Qt::white, 0.16), barBackground);

    QImage image = shown();
    expectBarPixel(image, {100, 23}, barBackground);
    expectBarPixel(image, {100, 0}, border);
    expectBarPixel(image, {0, 23}, border);
    expectBarPixel(image, {60, 40}, barBackground);
    // This pixel is the bar's own (0, 0). The bar's red is about 17, so a value above 150 means
    // the white window shows through.
    EXPECT_GT(image.pixelColor(origin).red(), 150) << "the corner is rounded off";

    // Separators are given with y up: one just above the bottom edge lands near the bar's bottom row.
    bar->setSeparators({Rect(50, 5, 24, 1), Rect(150, 11, 1, 24)});
    image = shown();
    expectBarPixel(image, {60, 40}, separator);
    // Row 5 is where the line would appear if y were taken as pointing down.
    expectBarPixel(image, {60, 5}, barBackground);
    expectBarPixel(image, {150, 20}, separator);
    expectBarPixel(image, {151, 20}, barBackground);

    bar->setSeparators({});
    expectBarPixel(shown(), {60, 40}, barBackground);
}

TEST_F(BarTest, AssigningSeparatorsRedrawsAndTheShadowFallsBelow) {
    int paints = 0;
    struct Counter : QObject {
        int& count;
        explicit Counter(int& c) : count(c) {}
        // Returning false lets the event go on to the bar, so counting does not stop it from
        // painting.
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::Paint;
            return false;
        }
    } counter(paints);
    bar->installEventFilter(&counter);
    // Paints still pending from showing the window are delivered and then discarded, so a later
    // count can be credited to the new separators.
    QApplication::processEvents();
    paints = 0;
    bar->setSeparators({Rect(50, 5, 24, 1)});
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints > 0; }, 1000));

    // A soft shadow two points down: darker just below the bar than just above it, gone far away.
    const QImage image = shown();
    // The bar fills rows 40 to 85. Row 89 is the fourth below it and row 37 the third above, so
    // the lower sample is darker although it is slightly further away.
    const int below = image.pixelColor(150, 40 + 46 + 3).red();
    const int above = image.pixelColor(150, 40 - 3).red();
    EXPECT_LT(below, above);
    EXPECT_LT(below, 245);
    EXPECT_GE(image.pixelColor(150, 135).red(), 253);
    EXPECT_GE(image.pixelColor(5, 60).red(), 253);
}

} // namespace
