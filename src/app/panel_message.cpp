/*
 * Adds the message as a word-wrapped last row across all the columns of the panel's grid layout;
 * any other layout is left unchanged.
 */
#include "panel_message.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

void addPanelMessage(QFileDialog& panel, const QString& message) {
    if (auto* grid = qobject_cast<QGridLayout*>(panel.layout())) {
        auto* text = new QLabel(message);
        text->setObjectName(QStringLiteral("panelMessage"));
        text->setWordWrap(true);
        grid->addWidget(text, grid->rowCount(), 0, 1, grid->columnCount());
    }
}
