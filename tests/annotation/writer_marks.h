#pragma once

#include "annotation/mark.h"

#include <vector>

// The two mark lists the writer process alternates between, known to the test that kills it.
inline std::vector<std::vector<Mark>> writerMarkLists() {
    return {
        {Mark(Tool::arrow, {100, 100}, {900, 700}, {}, Ink::red),
         Mark(Tool::cover, {50, 50}, {300, 200}, {}, Ink::red)},
        {Mark(Tool::box, {400, 300}, {1200, 800}, {}, Ink::blue, StrokeWeight::thick)},
    };
}
