/*
 * Looks up the titles, symbols, flags, multipliers and colours of tools, stroke weights and inks
 * in three constant tables with one row per enum case. The overloaded `info` turns an enum value
 * straight into a row index, so rows have to stand in the order in which the cases are declared.
 */
#include "tool.h"

namespace {

struct ToolInfo {
    const char16_t* title;
    const char* symbol;
    bool freehand;
    bool weighted;
};

// Titles must differ within a table, since `fromRawValue` returns the first case whose title
// matches.
constexpr ToolInfo toolInfo[] = {
    {u"Карандаш", "pencil", true, true},         {u"Линия", "line.diagonal", false, true},
    {u"Стрелка", "arrow.up.right", false, true}, {u"Рамка", "rectangle", false, true},
    {u"Маркер", "highlighter", true, true},      {u"Текст", "textformat", false, false},
    {u"Закрасить", "eye.slash", false, false},
};

struct WeightInfo {
    const char16_t* title;
    double multiplier;
};

constexpr WeightInfo weightInfo[] = {{u"Тонкая", 2.0 / 3.0}, {u"Средняя", 1.0}, {u"Толстая", 2.0}};

struct InkInfo {
    const char16_t* title;
    int red, green, blue;
    bool whiteText;
};

constexpr InkInfo inkInfo[] = {
    {u"Красный", 235, 44, 58, true},  {u"Оранжевый", 255, 133, 27, false}, {u"Жёлтый", 255, 219, 50, false},
    {u"Зелёный", 53, 174, 87, false}, {u"Синий", 41, 128, 237, true},      {u"Белый", 255, 255, 255, false},
    {u"Чёрный", 0, 0, 0, true},
};

// Only counts are compared: a listed case without a row stops the build, while two swapped rows
// still compile.
static_assert(std::size(toolInfo) == allCases<Tool>().size());
static_assert(std::size(weightInfo) == allCases<StrokeWeight>().size());
static_assert(std::size(inkInfo) == allCases<Ink>().size());

// `Tool::box` has the value 3 and so gets the fourth row. The index is not range-checked, so
// `tool` must be a declared case.
const ToolInfo& info(Tool tool) {
    return toolInfo[static_cast<std::size_t>(tool)];
}
const WeightInfo& info(StrokeWeight weight) {
    return weightInfo[static_cast<std::size_t>(weight)];
}
const InkInfo& info(Ink ink) {
    return inkInfo[static_cast<std::size_t>(ink)];
}

} // namespace

QString rawValue(Tool tool) {
    return QString::fromUtf16(info(tool).title);
}
QString rawValue(StrokeWeight weight) {
    return QString::fromUtf16(info(weight).title);
}
QString rawValue(Ink ink) {
    return QString::fromUtf16(info(ink).title);
}

bool isFreehand(Tool tool) {
    return info(tool).freehand;
}
bool supportsStrokeWeight(Tool tool) {
    return info(tool).weighted;
}
QString symbolName(Tool tool) {
    return QString::fromLatin1(info(tool).symbol);
}

double multiplier(StrokeWeight weight) {
    return info(weight).multiplier;
}

QColor color(Ink ink) {
    const InkInfo& i = info(ink);
    return QColor::fromRgb(i.red, i.green, i.blue);
}

QColor textForeground(Ink ink) {
    return info(ink).whiteText ? QColor(Qt::white) : QColor(Qt::black);
}
