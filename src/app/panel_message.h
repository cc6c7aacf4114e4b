#pragma once

#include <QString>

class QFileDialog;

// Qt's file panels have no message line of their own: the text goes below the panel's controls.
void addPanelMessage(QFileDialog& panel, const QString& message);
