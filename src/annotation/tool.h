#pragma once

#include <QColor>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// What a user can choose when marking up a screenshot. The titles are what the interface shows, and the
// order of `allCases` is the order of every list of them.
enum class Tool : std::uint8_t { pencil, line, arrow, box, marker, text, cover };
enum class StrokeWeight : std::uint8_t { thin, regular, thick };
enum class Ink : std::uint8_t { red, orange, yellow, green, blue, white, black };

template <typename T> struct Vocabulary;

template <> struct Vocabulary<Tool> {
    static constexpr std::array allCases{Tool::pencil, Tool::line, Tool::arrow, Tool::box,
                                         Tool::marker, Tool::text, Tool::cover};
};

template <> struct Vocabulary<StrokeWeight> {
    static constexpr std::array allCases{StrokeWeight::thin, StrokeWeight::regular, StrokeWeight::thick};
};

template <> struct Vocabulary<Ink> {
    static constexpr std::array allCases{Ink::red,  Ink::orange, Ink::yellow, Ink::green,
                                         Ink::blue, Ink::white,  Ink::black};
};

template <typename T> constexpr const auto& allCases() {
    return Vocabulary<T>::allCases;
}

// The Russian title.
QString rawValue(Tool tool);
QString rawValue(StrokeWeight weight);
QString rawValue(Ink ink);

// The case whose title is exactly `title`, if there is one.
template <typename T> std::optional<T> fromRawValue(const QString& title) {
    for (T value : allCases<T>()) {
        if (rawValue(value) == title)
            return value;
    }
    return std::nullopt;
}

// Records every pointer position of a drag.
bool isFreehand(Tool tool);
bool supportsStrokeWeight(Tool tool);
// The name of the symbol shown on the tool's button.
QString symbolName(Tool tool);

// Line width = multiplier × the image's stroke unit.
double multiplier(StrokeWeight weight);

// The opaque sRGB colour of the ink.
QColor color(Ink ink);
// White or black, whichever reads on a label box of the ink's colour.
QColor textForeground(Ink ink);
