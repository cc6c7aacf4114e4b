#include "capture/capture_button.h"
#include "capture/capture_toolbar.h"
#include "capture/glyphs.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLabel>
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

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

// `top` composited source-over onto the opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    const auto mix = [a](double t, double b) { return float(t * a + b * (1 - a)); };
    return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                            mix(top.blueF(), bottom.blueF()));
}

void expectPixel(const QImage& image, QPoint at, const QColor& expected, int tolerance = 2) {
    const QColor actual = image.pixelColor(at);
    EXPECT_LE(std::abs(actual.red() - expected.red()), tolerance) << "red at " << at.x() << "," << at.y();
    EXPECT_LE(std::abs(actual.green() - expected.green()), tolerance)
        << "green at " << at.x() << "," << at.y();
    EXPECT_LE(std::abs(actual.blue() - expected.blue()), tolerance) << "blue at " << at.x() << "," << at.y();
}

QImage rendered(QWidget& widget, const QColor& backdrop) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(backdrop);
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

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
        painter.end();
        const QRect box(4, 4, int(std::ceil(size.width())), int(std::ceil(size.height())));
        int inside = 0, outside = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0)
                    ++(box.contains(x, y) ? inside : outside);
        EXPECT_EQ(outside, 0);
        EXPECT_GT(inside, 20);
    }
    EXPECT_FALSE(platform::hasGlyph(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(platform::glyphSize(QStringLiteral("no.such.symbol")).isEmpty());
}

TEST(Glyphs, TranslucentColourCoversEveryPartOnce) {
    // The arrow's head meets its shaft; where they overlap the colour must not build up.
    QImage image(30, 30, QImage::Format_ARGB32_Premultiplied);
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
        EXPECT_NEAR(coverage, multiplier(weight) * 2.5, 0.1) << rawValue(weight).toStdString();
    }
}

TEST(CaptureButton, PreferredWidth) {
    const double saveGlyph = platform::glyphSize(QStringLiteral("square.and.arrow.down")).width();
    const double copyGlyph = platform::glyphSize(QStringLiteral("doc.on.doc")).width();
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
    void SetUp() override {
        window.setGeometry(100, 100, 300, 100);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        pointAway();
    }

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
    const QColor accentPressed = QColor::fromRgbF(0.75f * 0.83f, 0.97f * 0.83f, 0.45f * 0.83f);
    const QColor accentHovered = QColor::fromRgbF(0.8f, 0.976f, 0.56f);
    struct Case {
        const char* name;
        bool primary, selected, enabled, hovered, pressed;
        QColor fill; // invalid: nothing drawn over the bar
        QColor foreground;
    };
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
        ASSERT_EQ(b->hovered(), c.hovered);
        b->setDown(c.pressed);

        const QImage image = rendered(*b, barBackground);
        const QColor fill = c.fill.isValid() ? over(c.fill, barBackground) : barBackground;
        expectPixel(image, {4, 15}, fill);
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
    const auto inked = [](const QImage& image, int x0, int x1) {
        int count = 0;
        for (int y = 4; y < 26; ++y)
            for (int x = x0; x < x1; ++x)
                count += image.pixel(x, y) != barBackground.rgb();
        return count;
    };

    const double left = (width - (18 + 8 + labelWidth)) / 2;
    QImage image = rendered(*b, barBackground);
    expectPixel(image, {int(left + 9), 19}, over(withAlpha(Qt::white, 0.94), barBackground));
    expectPixel(image, {int(left) - 2, 19}, barBackground);
    EXPECT_GT(inked(image, int(left + 18 + 8), int(left + 18 + 8 + labelWidth)), 20);

    b->setShowsLabel(false);
    image = rendered(*b, barBackground);

    const double centred = (width - 18) / 2.0;
    expectPixel(image, {int(centred + 1), 19}, over(withAlpha(Qt::white, 0.94), barBackground));
    EXPECT_EQ(inked(image, int(centred + 18 + 1), width - 2), 0);
}

TEST_F(ButtonTest, HoverFollowsThePointer) {
    auto b = button(QStringLiteral("pencil"));
    EXPECT_FALSE(b->hovered());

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
    b->resize(44, 30);
    EXPECT_TRUE(b->hovered());
}

TEST_F(ButtonTest, KeyboardFocusDrawsARing) {
    auto b = button(QStringLiteral("pencil"));
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QImage before = rendered(*b, barBackground);
    b->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(b->hasFocus());
    const QImage focused = rendered(*b, barBackground);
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
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&button);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Карандаш"));

    button.setSelected(false);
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
    void SetUp() override {
        window.setAutoFillBackground(true);
        window.setPalette(QPalette(Qt::white));
        window.resize(300, 140);
        bar->setGeometry(origin.x(), origin.y(), 200, 46);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QImage shown() { return window.grab().toImage(); }
    // A pixel of the bar, by the bar's own Qt coordinates.
    void expectBarPixel(const QImage& image, QPoint at, const QColor& expected) {
        expectPixel(image, at + origin, expected);
    }

    const QPoint origin{50, 40};
    QWidget window;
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
    EXPECT_GT(image.pixelColor(origin).red(), 150) << "the corner is rounded off";

    // Separators are given with y up: one just above the bottom edge lands near the bar's bottom row.
    bar->setSeparators({Rect(50, 5, 24, 1), Rect(150, 11, 1, 24)});
    image = shown();
    expectBarPixel(image, {60, 40}, separator);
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
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::Paint;
            return false;
        }
    } counter(paints);
    bar->installEventFilter(&counter);
    QApplication::processEvents();
    paints = 0;
    bar->setSeparators({Rect(50, 5, 24, 1)});
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints > 0; }, 1000));

    // A soft shadow two points down: darker just below the bar than just above it, gone far away.
    const QImage image = shown();
    const int below = image.pixelColor(150, 40 + 46 + 3).red();
    const int above = image.pixelColor(150, 40 - 3).red();
    EXPECT_LT(below, above);
    EXPECT_LT(below, 245);
    EXPECT_GE(image.pixelColor(150, 135).red(), 253);
    EXPECT_GE(image.pixelColor(5, 60).red(), 253);
}

// Lays a widget out by a frame given with y up in a parent of the given height.
void place(QWidget* widget, const Rect& frame, double parentHeight) {
    widget->setGeometry(platform::toQt(frame, parentHeight).toRect());
}

CaptureButton* addButton(CaptureToolbar* bar, const QString& symbol, const Rect& frame) {
    auto* button = new CaptureButton(bar);
    button->setSymbol(symbol);
    place(button, frame, bar->height());
    return button;
}

// The bars as the overlay arranges them, in every button state, for a person to look at.
TEST(CaptureLook, SheetOfBarsAndStates) {
    QWidget sheet;
    sheet.resize(760, 520);
    sheet.setAutoFillBackground(true);
    QLinearGradient shade(0, 0, 760, 520);
    shade.setColorAt(0, QColor(70, 78, 92));
    shade.setColorAt(1, QColor(150, 140, 120));
    QPalette palette;
    palette.setBrush(QPalette::Window, shade);
    sheet.setPalette(palette);

    // The main bar as a single column: tools grouped between the reselect button and the ink controls.
    auto* tools = new CaptureToolbar(&sheet);
    tools->setGeometry(20, 20, 44, 372);
    QStringList mainSymbols{QStringLiteral("viewfinder")};
    for (Tool tool : allCases<Tool>())
        mainSymbols << symbolName(tool);
    mainSymbols << QString() << QStringLiteral("lineweight") << QStringLiteral("arrow.uturn.backward");
    QList<Rect> separators;
    double top = tools->height() - 5;
    for (int i = 0; i < mainSymbols.size(); ++i) {
        if (i == 1 || i == 8) {
            separators << Rect(10, top - 3, 24, 1);
            top -= 6;
        }
        auto* button = addButton(tools, mainSymbols[i], Rect(5, top - 30, 34, 30));
        if (mainSymbols[i].isEmpty())
            button->setImage(inkChip(Ink::red, 2));
        button->setSelected(mainSymbols[i] == symbolName(Tool::arrow));
        top -= 32;
    }
    tools->setSeparators(separators);

    // The action bar, labelled, and again with only the save button labelled.
    const auto actionBar = [&](QPoint at, bool labels) {
        auto* bar = new CaptureToolbar(&sheet);
        bar->resize(400, 46);
        double x = 5;
        const char* symbols[] = {"square.and.arrow.down", "doc.on.doc", "link", "xmark"};
        const QString titles[] = {QStringLiteral("Сохранить"), QStringLiteral("Копировать"),
                                  QStringLiteral("Ссылка"), QString()};
        for (int i = 0; i < 4; ++i) {
            auto* button = new CaptureButton(bar);
            button->setSymbol(QString::fromLatin1(symbols[i]));
            button->setText(titles[i]);
            button->setPrimary(i == 0);
            button->setEnabled(i != 2);
            const bool label = labels || i == 0;
            button->setShowsLabel(label);
            const double width = button->preferredWidth(label);
            place(button, Rect(x, 5, width, 36), 46);
            x += width + 4;
            if (i == 2) {
                bar->setSeparators({Rect(x + 2, 11, 1, 24)});
                x += 6;
            }
        }
        bar->setGeometry(at.x(), at.y(), int(x - 4 + 5), 46);
    };
    actionBar({90, 20}, true);
    actionBar({90, 80}, false);

    // The colour popup in four columns and the weight popup with samples and names.
    auto* colors = new CaptureToolbar(&sheet);
    colors->setGeometry(90, 150, 4 * 28 + 10, 2 * 28 + 10);
    for (int i = 0; i < int(allCases<Ink>().size()); ++i) {
        const Ink ink = allCases<Ink>()[i];
        auto* button =
            addButton(colors, {}, Rect((i % 4) * 28 + 5, colors->height() - 5 - (i / 4 + 1) * 28, 28, 28));
        button->setImage(inkChip(ink, 2));
        button->setSelected(ink == Ink::red);
    }
    auto* thickness = new CaptureToolbar(&sheet);
    QList<CaptureButton*> weights;
    double widest = 0;
    for (StrokeWeight weight : allCases<StrokeWeight>()) {
        auto* button = new CaptureButton(thickness);
        button->setImage(strokeSample(weight, 2));
        button->setText(rawValue(weight));
        button->setSelected(weight == StrokeWeight::regular);
        widest = std::max(widest, button->preferredWidth(true));
        weights << button;
    }
    thickness->setGeometry(230, 150, int(widest + 10), 3 * 31 + 10);
    for (int i = 0; i < weights.size(); ++i)
        place(weights[i], Rect(5, 3 * 31 + 5 - (i + 1) * 31, widest, 31), thickness->height());

    // Every state of one glyph, and of a labelled button, each captioned.
    struct State {
        const char* caption;
        bool primary, selected, enabled, hovered, pressed;
    };
    const State states[] = {
        {"plain", false, false, true, false, false},    {"hovered", false, false, true, true, false},
        {"pressed", false, false, true, true, true},    {"disabled", false, false, false, true, false},
        {"selected", false, true, true, false, false},  {"sel. hover", false, true, true, true, false},
        {"sel. off", false, true, false, false, false}, {"primary", true, false, true, false, false},
        {"pri. hover", true, false, true, true, false}, {"pri. press", true, false, true, true, true},
        {"pri. off", true, false, false, false, false},
    };
    QList<CaptureButton*> hovered;
    auto* stateBar = new CaptureToolbar(&sheet);
    stateBar->setGeometry(90, 330, 11 * 56 + 10, 2 * 40 + 30);
    for (int i = 0; i < int(std::size(states)); ++i) {
        const State& s = states[i];
        for (int row = 0; row < 2; ++row) {
            auto* button = new CaptureButton(stateBar);
            button->setSymbol(row == 0 ? QStringLiteral("pencil") : QStringLiteral("doc.on.doc"));
            button->setShowsLabel(row == 1);
            button->setText(row == 1 ? QStringLiteral("Ок") : QString());
            button->setPrimary(s.primary);
            button->setSelected(s.selected);
            button->setEnabled(s.enabled);
            button->setDown(s.pressed);
            if (s.hovered)
                hovered << button;
            button->setGeometry(5 + i * 56, 5 + row * 40, 52, row == 0 ? 30 : 36);
        }
        auto* caption = new QLabel(QString::fromLatin1(s.caption), stateBar);
        caption->setGeometry(5 + i * 56, 88, 56, 16);
        QFont small = caption->font();
        small.setPixelSize(9);
        caption->setFont(small);
    }

    // All the glyphs large, to judge their shapes.
    auto* glyphSheet = new QLabel(&sheet);
    const QStringList names = symbolNames();
    QImage big(names.size() * 26 * 2 + 8, 60, QImage::Format_ARGB32_Premultiplied);
    big.fill(barBackground);
    {
        QPainter painter(&big);
        painter.scale(2, 2);
        for (int i = 0; i < names.size(); ++i) {
            const QSizeF size = platform::glyphSize(names[i]);
            painter.setPen(QColor(255, 255, 255, 40));
            painter.drawRect(QRectF(QPointF(4 + i * 26, 4), size));
            platform::drawGlyph(painter, names[i], QRectF(QPointF(4 + i * 26, 4), size),
                                QColor(255, 255, 255, 240));
        }
    }
    glyphSheet->setPixmap(QPixmap::fromImage(big));
    glyphSheet->setGeometry(90, 450, big.width(), big.height());
    glyphSheet->setScaledContents(false);
    sheet.resize(std::max(760, 90 + big.width() + 10), 520);

    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    for (CaptureButton* button : hovered) {
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), button->mapToGlobal(QPointF(1, 1)));
        QApplication::sendEvent(button, &enter);
    }
    QImage twice(sheet.size() * 2, QImage::Format_ARGB32_Premultiplied);
    twice.setDevicePixelRatio(2);
    sheet.render(&twice);
    EXPECT_TRUE(sheet.grab().save(QStringLiteral(OMBRIX_LOOK_DIR "/capture-bars.png")));
    EXPECT_TRUE(twice.save(QStringLiteral(OMBRIX_LOOK_DIR "/capture-bars@2x.png")));
}

} // namespace
