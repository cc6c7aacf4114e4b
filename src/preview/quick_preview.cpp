#include "quick_preview.h"

#include "annotation/shot_document.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

QuickPreview::QuickPreview(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      picture(new QPushButton), status(new QLabel) {
    setWindowTitle(QStringLiteral("Миниатюра Ombrix"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(314, 212);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setFlat(true);
    picture->setToolTip(QStringLiteral("Открыть снимок в редакторе"));
    picture->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    status->setObjectName(QStringLiteral("status"));
    status->setWordWrap(true);
    status->setFixedHeight(29);
    QFont font = status->font();
    font.setPixelSize(11);
    status->setFont(font);
    status->setForegroundRole(QPalette::PlaceholderText);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 8, 10, 7);
    stack->setSpacing(6);
    stack->addWidget(picture);
    stack->addWidget(status);
}

void QuickPreview::update(const std::shared_ptr<ShotDocument>& document, bool, bool) {
    if (!document) {
        picture->setIcon({});
        shownImage = 0;
        return;
    }
    // Scaling a large shot costs more than a redraw: only a new bitmap is scaled again.
    if (document->display().cacheKey() == shownImage)
        return;
    shownImage = document->display().cacheKey();
    // The thumbnail fills what the panel leaves beside its margins and the status line.
    const QPixmap thumbnail = QPixmap::fromImage(
        document->display().scaled(QSize(294, 162), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    picture->setIconSize(thumbnail.size());
    picture->setIcon(thumbnail);
}

void QuickPreview::present() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect visible = screen->availableGeometry();
        move(std::max(visible.left(), visible.right() + 1 - width() - 16),
             visible.bottom() + 1 - height() - 16);
    }
    show();
    raise();
}
