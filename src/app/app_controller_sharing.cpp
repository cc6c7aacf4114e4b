#include "annotation/canvas.h"
#include "annotation/shot_document.h"
#include "app_controller.h"
#include "build_config.h"
#include "editor_window.h"
#include "platform/files.h"
#include "preview/quick_preview.h"
#include "preview/thumbnail_button.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>

namespace {

// One publication, from the upload to the link on the clipboard. It keeps its own copy of the publish
// function, so the publisher outlives it even if the controller does not.
QCoro::Task<> publication(QPointer<AppController> self, AppController::Publish publish,
                          std::shared_ptr<ShotDocument> document, QByteArray png, qint64 sequence,
                          platform::CancellationToken cancel) {
    const std::function<void(const QString&)> status = [self](const QString& text) {
        if (!self)
            return;
        self->publicationStatus = text;
        self->setStatus(text);
    };
    std::optional<QString> link;
    QString failure;
    try {
        // Started outside the co_await: g++ 12 destroys temporaries made inside one twice.
        QCoro::Task<QString> upload = publish(png, status, cancel);
        link = co_await std::move(upload);
    } catch (const Error& error) {
        failure = error.localizedDescription();
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    if (!self)
        co_return;
    self->publicationStatus.reset();
    if (link) {
        // The link goes on the clipboard only while the user is still on the very shot that was published
        // and has copied nothing since: anything newer there is what they want to keep.
        bool copied = false;
        if (self->canvas->document() == document && document->png() == png &&
            self->copySequence == sequence) {
            self->pasteboard->clear();
            auto* data = new QMimeData;
            data->setText(*link);
            self->pasteboard->setMimeData(data);
            copied = self->pasteboard->text() == *link;
        }
        self->setStatus(copied ? QStringLiteral("Ссылка скопирована · ") + *link
                               : QStringLiteral("Снимок опубликован. Ссылка доступна в личном кабинете."));
    } else if (cancel.isCancelled()) {
        self->setStatus(QStringLiteral("Публикация прервана"));
    } else {
        self->setStatus(failure);
    }
    self->publishing.reset();
    self->buttons();
}

} // namespace

QuickPreview& AppController::preview() {
    if (previewPanel)
        return *previewPanel;
    previewPanel = std::make_unique<QuickPreview>(displays);
    previewPanel->setShortLinkHost(shortLinkHost);
    QuickPreview* panel = previewPanel.get();
    connect(panel->picture, &QAbstractButton::clicked, this, &AppController::showWindow);
    connect(panel->copyButton, &QPushButton::clicked, this, &AppController::copyImage);
    connect(panel->linkButton, &QPushButton::clicked, this, &AppController::share);
    const std::pair<QAction*, void (AppController::*)()> items[] = {
        {panel->copyItem, &AppController::copyImage},       {panel->linkItem, &AppController::share},
        {panel->cloudItem, &AppController::shareCloudFile}, {panel->revealItem, &AppController::revealShot},
        {panel->cancelItem, &AppController::cancelShare},   {panel->openItem, &AppController::showWindow},
        {panel->hideItem, &AppController::hidePreview},
    };
    for (const auto& [item, command] : items)
        connect(item, &QAction::triggered, this, command);
    panel->update(canvas->document(), storage->location() == StorageLocation::iCloud, publishing.has_value());
    previewStatus(*panel);
    return *panel;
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
    // The image as Qt offers images, so that every image type a receiver or a clipboard manager asks for is
    // there, and the file's own bytes under PNG, so that a paste is the file exactly.
    auto data = std::make_unique<QMimeData>();
    data->setImageData(document->display());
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

void AppController::share() {
    const std::shared_ptr<ShotDocument> document = canvas->document();
    if (publishing || !document)
        return;
    const QByteArray png = document->png();
    const qint64 sequence = copySequence;
    setStatus(QStringLiteral("Подключаемся…"));
    const platform::CancellationToken cancel;
    publishing = cancel;
    buttons();
    // Runs on by itself until its first wait; it clears `publishing` when it ends.
    publication(this, publish, document, png, sequence, cancel);
}

void AppController::cancelShare() {
    if (publishing)
        publishing->cancel();
}

void AppController::shareCloudFile() {
    const std::shared_ptr<ShotDocument> document = canvas->document();
    if (storage->location() != StorageLocation::iCloud || !document)
        return;
    const QUrl file = document->file();
    try {
        const QUrl current = storage->folder(false);
        if (QDir::cleanPath(QFileInfo(platform::localPath(file)).path()) !=
            QDir::cleanPath(platform::localPath(current)))
            throw OmbrixError(QStringLiteral("Выберите снимок из текущей папки ") + storage->cloudNames().of +
                              u'.');
        const std::shared_ptr<platform::CloudDrive>& drive = storage->cloudDrive();
        if (const std::optional<QString> uploading = drive->uploadingError(file))
            throw platform::PlatformError(*uploading);
        // Only a sync client says a file is left out, and its own settings are where it is let in again.
        if (drive->isExcludedFromSync(file).value_or(false))
            throw OmbrixError(QStringLiteral("В настройках клиента ") + storage->cloudNames().client +
                              QStringLiteral(" включите синхронизацию этого файла."));

        cloudPicker = std::make_unique<SharingServicePicker>(QList<QUrl>{file});
        QPointer<AppController> self(this);
        cloudPicker->collaborationModeRestrictions = [self](SharingServicePicker& picker) {
            return self ? self->sharingServicePickerCollaborationModeRestrictions(picker)
                        : QList<SharingServicePicker::CollaborationModeRestriction>{};
        };
        // Sharing with permissions is the cloud client's, next to the file in the file manager.
        cloudPicker->perform = [self](SharingServicePicker::CollaborationMode, const QList<QUrl>& items) {
            if (self && !items.isEmpty())
                self->revealFile(items.first());
        };
        setStatus(QStringLiteral("Откройте общий доступ к файлу в клиенте ") + storage->cloudNames().client +
                  QStringLiteral(" и скопируйте ссылку."));
        QWidget* anchor = previewVisible() ? static_cast<QWidget*>(preview().moreButton) : cloudButton;
        cloudPicker->show(anchor->rect(), anchor);
    } catch (const Error& error) {
        setStatus(error.localizedDescription());
    }
}

QList<SharingServicePicker::CollaborationModeRestriction>
AppController::sharingServicePickerCollaborationModeRestrictions(SharingServicePicker&) const {
    // Collaboration only: a shared link with permissions, never a copy of the file.
    return {{SharingServicePicker::CollaborationMode::sendCopy}};
}

void AppController::revealShot() {
    if (const std::shared_ptr<ShotDocument> document = canvas->document())
        revealFile(document->file());
}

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
    QUrl page = serviceURL;
    QString path = page.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    page.setPath(path + QStringLiteral("cabinet/"));
    openUrl(page);
}
