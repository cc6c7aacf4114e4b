/*
 * Shows a status text in the window's message label and mirrors it in the quick preview when that
 * exists.
 */
#include "annotation/canvas.h"
#include "annotation/shot_document.h"
#include "app_controller.h"
#include "platform/files.h"
#include "preview/quick_preview.h"
#include "preview/status_label.h"

#include <QLabel>
#include <cmath>

void AppController::setStatus(const QString& text) {
    // While a publication has a status, it replaces whatever the caller passed.
    const QString shown = publicationStatus ? *publicationStatus : text;
    message->setText(shown);
    message->setToolTip(shown);
    if (previewPanel)
        previewStatus(*previewPanel);
}

void AppController::previewStatus(QuickPreview& panel) {
    const QString shown = message->text();
    const std::shared_ptr<ShotDocument>& document = canvas->document();
    // A message equal to the shot's file name becomes its dimensions in the preview, say 1280.5 by
    // 720 as "1280 × 720 · PNG".
    if (document && shown == platform::lastPathComponent(platform::localPath(document->file()))) {
        const platform::Size size = document->size();
        panel.status->setText(QString::number(qint64(std::trunc(size.width))) + QStringLiteral(" × ") +
                              QString::number(qint64(std::trunc(size.height))) + QStringLiteral(" · PNG"));
    } else {
        panel.status->setText(shown);
    }
    panel.status->setToolTip(shown);
}
