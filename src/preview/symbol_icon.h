#pragma once

#include <QIcon>

// The two symbols the panel's buttons carry, drawn at any size in the button text's
// colour of the icon's mode, so a disabled button shows a dimmed symbol.
enum class Symbol {
    docOnDoc, // two sheets, one over the other: copy
    link,     // two chain links: a link
};

QIcon symbolIcon(Symbol symbol);
