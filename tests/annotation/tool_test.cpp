/*
 * Pins the drawing vocabulary to literal tables: the order and Russian titles of the tools, stroke
 * weights and inks, and the symbols, multipliers and colours derived from them. Titles are checked
 * in both directions, from value to text through rawValue and back through fromRawValue. The
 * attribute and colour tests walk one row per case and name the row by its title when a check
 * fails.
 */
#include "annotation/tool.h"

#include <gtest/gtest.h>
#include <vector>

using namespace Qt::StringLiterals;

// Collects the titles in the order allCases yields them, so one comparison with a literal vector
// catches a moved, missing, extra or respelled case.
template <typename T> std::vector<QString> titles() {
    std::vector<QString> out;
    for (T value : allCases<T>())
        out.push_back(rawValue(value));
    return out;
}

TEST(Vocabulary, CasesInOrderWithTheirTitles) {
    EXPECT_EQ(titles<Tool>(), (std::vector<QString>{u"Карандаш"_s, u"Линия"_s, u"Стрелка"_s, u"Рамка"_s,
                                                    u"Маркер"_s, u"Текст"_s, u"Закрасить"_s}));
    EXPECT_EQ(titles<StrokeWeight>(), (std::vector<QString>{u"Тонкая"_s, u"Средняя"_s, u"Толстая"_s}));
    EXPECT_EQ(titles<Ink>(), (std::vector<QString>{u"Красный"_s, u"Оранжевый"_s, u"Жёлтый"_s, u"Зелёный"_s,
                                                   u"Синий"_s, u"Белый"_s, u"Чёрный"_s}));
    // Evaluated by the compiler: a wider underlying type stops the build instead of failing a run.
    static_assert(sizeof(Tool) == 1 && sizeof(StrokeWeight) == 1 && sizeof(Ink) == 1);
}

TEST(Vocabulary, ConstructionFromTitleIsExact) {
    EXPECT_EQ(fromRawValue<Tool>(u"Маркер"_s), Tool::marker);
    EXPECT_EQ(fromRawValue<StrokeWeight>(u"Средняя"_s), StrokeWeight::regular);
    EXPECT_EQ(fromRawValue<Ink>(u"Жёлтый"_s), Ink::yellow);
    // Different letter case, a Latin word, a null string and a trailing space must each give
    // nullopt, so there is no folding, trimming or default tool.
    for (const QString& other : {u"маркер"_s, u"Marker"_s, QString(), u"Маркер "_s})
        EXPECT_EQ(fromRawValue<Tool>(other), std::nullopt) << other.toStdString();
    // Spelled with Е where the title has Ё; the two letters are not treated as equal.
    EXPECT_EQ(fromRawValue<Ink>(u"Желтый"_s), std::nullopt);
}

TEST(Vocabulary, ToolAttributes) {
    const struct {
        Tool tool;
        const char* symbol;
        bool freehand;
        bool weighted;
    } rows[] = {
        {Tool::pencil, "pencil", true, true},         {Tool::line, "line.diagonal", false, true},
        {Tool::arrow, "arrow.up.right", false, true}, {Tool::box, "rectangle", false, true},
        {Tool::marker, "highlighter", true, true},    {Tool::text, "textformat", false, false},
        {Tool::cover, "eye.slash", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(rawValue(row.tool).toStdString());
        EXPECT_EQ(symbolName(row.tool), QString::fromLatin1(row.symbol));
        EXPECT_EQ(isFreehand(row.tool), row.freehand);
        EXPECT_EQ(supportsStrokeWeight(row.tool), row.weighted);
    }
}

TEST(Vocabulary, WeightMultipliers) {
    EXPECT_EQ(multiplier(StrokeWeight::thin), 2.0 / 3.0);
    // The same double in decimal form, compared exactly and without a tolerance.
    EXPECT_EQ(multiplier(StrokeWeight::thin), 0.6666666666666666);
    EXPECT_EQ(multiplier(StrokeWeight::regular), 1.0);
    EXPECT_EQ(multiplier(StrokeWeight::thick), 2.0);
}

TEST(Vocabulary, InkColoursAndLetters) {
    const struct {
        Ink ink;
        QRgb colour;
        QRgb letters;
    } rows[] = {
        {Ink::red, qRgb(235, 44, 58), qRgb(255, 255, 255)},
        {Ink::orange, qRgb(255, 133, 27), qRgb(0, 0, 0)},
        {Ink::yellow, qRgb(255, 219, 50), qRgb(0, 0, 0)},
        {Ink::green, qRgb(53, 174, 87), qRgb(0, 0, 0)},
        {Ink::blue, qRgb(41, 128, 237), qRgb(255, 255, 255)},
        {Ink::white, qRgb(255, 255, 255), qRgb(0, 0, 0)},
        {Ink::black, qRgb(0, 0, 0), qRgb(255, 255, 255)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(rawValue(row.ink).toStdString());
        // qRgb sets alpha to 255, so this comparison covers opacity together with the three
        // channels.
        EXPECT_EQ(color(row.ink).rgba(), row.colour);
        EXPECT_EQ(color(row.ink).alphaF(), 1.0);
        EXPECT_EQ(textForeground(row.ink).rgba(), row.letters);
    }
}
