#include "annotation/canvas.h"
#include "annotation/shot_document.h"
#include "app_controller.h"
#include "build_config.h"
#include "editor_window.h"
#include "preview/quick_preview.h"

#include <QBuffer>
#include <QClipboard>
#include <QMimeData>

QuickPreview& AppController::preview() {
    if (!previewPanel)
        previewPanel = std::make_unique<QuickPreview>();
    return *previewPanel;
}

bool AppController::previewVisible() const {
    return previewPanel && previewPanel->isVisible();
}

void AppController::hidePreview() {
    if (previewPanel)
        previewPanel->hide();
}

void AppController::copyImage() {
    const std::shared_ptr<ShotDocument> document = canvas->document();
    if (!document)
        return;
    auto data = std::make_unique<QMimeData>();
    data->setData(QStringLiteral("image/png"), document->png());
    QByteArray tiff;
    QBuffer buffer(&tiff);
    if (buffer.open(QIODevice::WriteOnly) && document->display().save(&buffer, "TIFF"))
        data->setData(QStringLiteral("image/tiff"), tiff);
    pasteboard->clear();
    pasteboard->setMimeData(data.release());
    const QMimeData* held = pasteboard->mimeData();
    if (held && held->data(QStringLiteral("image/png")) == document->png()) {
        ++copySequence;
        setStatus(QStringLiteral("Изображение скопировано"));
    } else {
        setStatus(QStringLiteral("Не удалось скопировать изображение. Повторите ещё раз."));
    }
}

// Publishing is not offered by this build yet.
void AppController::share() {}

void AppController::showCompact() {
    if (!selectedRow() && !files.isEmpty())
        refresh(files.first());
    if (!selectedRow())
        return;
    window->hide();
    buttons();
    preview().present();
}

void AppController::cabinet() {
    QUrl page(QString::fromUtf8(buildconfig::serviceURL));
    QString path = page.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    page.setPath(path + QStringLiteral("cabinet/"));
    openUrl(page);
}
