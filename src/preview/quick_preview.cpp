#include "quick_preview.h"

#include "annotation/shot_document.h"
#include "build_config.h"
#include "platform/window_roles.h"
#include "preview_placement.h"
#include "symbol_icon.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

QPushButton* pushButton(const QString& name, const QString& title) {
    auto* button = new QPushButton(title);
    button->setObjectName(name);
    // Clicking the panel must not take the focus from the application the user works in.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QAction* menuItem(QMenu* menu, const QString& name, const QString& title) {
    auto* item = new QAction(title, menu);
    item->setObjectName(name);
    return item;
}

} // namespace

QuickPreview::QuickPreview(std::shared_ptr<platform::Displays> displays, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      picture(new ThumbnailButton),
      copyButton(pushButton(QStringLiteral("copyButton"), QStringLiteral("Изображение"))),
      linkButton(pushButton(QStringLiteral("linkButton"), QStringLiteral("Ссылка"))),
      moreButton(pushButton(QStringLiteral("moreButton"), QStringLiteral("Ещё"))), status(new StatusLabel(2)),
      actions(new QMenu(this)),
      copyItem(menuItem(actions, QStringLiteral("copyItem"), QStringLiteral("Скопировать изображение"))),
      linkItem(menuItem(actions, QStringLiteral("linkItem"), QStringLiteral("Скопировать ссылку"))),
      cloudItem(menuItem(actions, QStringLiteral("cloudItem"), QStringLiteral("Ссылка в облаке…"))),
      revealItem(
          menuItem(actions, QStringLiteral("revealItem"), QStringLiteral("Показать в файловом менеджере"))),
      cancelItem(menuItem(actions, QStringLiteral("cancelItem"), QStringLiteral("Прервать публикацию"))),
      openItem(menuItem(actions, QStringLiteral("openItem"), QStringLiteral("Открыть в редакторе"))),
      hideItem(menuItem(actions, QStringLiteral("hideItem"), QStringLiteral("Скрыть миниатюру"))),
      displays(displays ? std::move(displays) : std::make_shared<platform::ScreenDisplays>()) {
    setWindowTitle(QStringLiteral("Миниатюра Ombrix"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(314, 212);
    winId();
    // The window manager may frame the panel without moving it: its frame extents, or the first exposure
    // after them, tell.
    windowHandle()->installEventFilter(this);
    platform::watchFrameExtents(windowHandle(), this, [this] { placeAgainIfFramed(); });

    picture->setObjectName(QStringLiteral("picture"));
    picture->setToolTip(QStringLiteral("Открыть снимок в редакторе"));
    picture->setAccessibleName(QStringLiteral("Открыть снимок в редакторе"));
    picture->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(picture, &QWidget::customContextMenuRequested, this,
            [this](QPoint at) { actions->popup(picture->mapToGlobal(at)); });

    copyButton->setIcon(symbolIcon(Symbol::docOnDoc));
    copyButton->setToolTip(copyItem->text());
    copyButton->setAccessibleName(copyItem->text());
    linkButton->setIcon(symbolIcon(Symbol::link));
    setShortLinkHost(QString::fromUtf8(buildconfig::shortLinkHost));
    moreButton->setToolTip(QStringLiteral("Все действия со снимком"));
    connect(moreButton, &QPushButton::clicked, this, &QuickPreview::openMenu);

    actions->setObjectName(QStringLiteral("actions"));
    actions->addActions({copyItem, linkItem, cloudItem, cancelItem});
    actions->addSeparator();
    actions->addActions({openItem, revealItem});
    actions->addSeparator();
    actions->addAction(hideItem);

    status->setObjectName(QStringLiteral("status"));
    status->setFixedHeight(29);
    QFont font = status->font();
    font.setPixelSize(11);
    status->setFont(font);
    status->setForegroundRole(QPalette::PlaceholderText);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(copyButton);
    row->addWidget(linkButton);
    row->addWidget(moreButton);
    row->addStretch();
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 8, 10, 7);
    stack->setSpacing(6);
    stack->addWidget(picture);
    stack->addLayout(row);
    stack->addWidget(status);
    // The children get their sizes now, while the panel is still hidden.
    stack->activate();

    update(nullptr, false, false);
}

void QuickPreview::update(const std::shared_ptr<ShotDocument>& document, bool cloud, bool publishing) {
    const bool open = document != nullptr;
    // The same shot with the same marks is not asked for its bitmap again: a document kept out of sight
    // may have given it back to memory, and only the thumbnail, already made, would need it.
    if (!open || document.get() != shownDocument || !document->png().isSharedWith(shownPng)) {
        picture->setImage(open ? document->display() : QImage());
        shownDocument = document.get();
        shownPng = open ? document->png() : QByteArray();
    }
    copyItem->setEnabled(open);
    copyButton->setEnabled(open);
    linkItem->setEnabled(open && !publishing);
    linkButton->setEnabled(open && !publishing);
    revealItem->setEnabled(open);
    // A hidden action reads as disabled in Qt, so it is shown before its own state is set.
    cloudItem->setVisible(cloud);
    cloudItem->setEnabled(open);
    cancelItem->setVisible(publishing);
}

void QuickPreview::present() {
    placedAgain = 0;
    place();
    show();
    // Where the platform knows the frame as soon as the panel is shown, the panel moves now.
    if (frameGeometry() != placedFrame)
        place();
    raise();
}

void QuickPreview::setVisible(bool visible) {
    // The window manager forgets the panel's place on every desktop each time it is hidden.
    if (visible && !isVisible())
        platform::showOnEveryDesktop(windowHandle());
    QWidget::setVisible(visible);
}

void QuickPreview::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    placeAgainIfFramed();
}

bool QuickPreview::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose)
        placeAgainIfFramed();
    return QWidget::eventFilter(watched, event);
}

void QuickPreview::placeAgainIfFramed() {
    // The frame's size, or a window manager that took the asked place for the window's own while it was
    // framing it, can each put the panel off its corner. A few tries: a window manager that insists wins.
    if (isVisible() && placedFrame.isValid() && frameGeometry() != placedFrame && placedAgain < 4) {
        ++placedAgain;
        place();
    }
}

void QuickPreview::place() {
    const QList<platform::Display> list = displays->displays();
    const QSize frame = frameGeometry().size();
    placedFrame = QRect();
    const std::optional<platform::Point> origin = preview::previewOrigin(
        list, displays->pointerLocation(), {double(frame.width()), double(frame.height())});
    if (!origin)
        return;
    // Global coordinates are measured from the primary display's lower-left corner.
    const platform::Display& primary = list.front();
    const QRect primaryGeometry = primary.screen
                                      ? primary.screen->geometry()
                                      : QRect(0, 0, int(primary.frame.width()), int(primary.frame.height()));
    placedFrame = QRect(platform::ScreenDisplays::toQtGlobal(
                            {*origin, {double(frame.width()), double(frame.height())}}, primaryGeometry)
                            .topLeft()
                            .toPoint(),
                        frame);
    move(placedFrame.topLeft());
}

void QuickPreview::setShortLinkHost(const QString& host) {
    linkItem->setText(QStringLiteral("Скопировать ссылку ") + host);
    linkButton->setToolTip(QStringLiteral("Опубликовать выбранный PNG на ") + host +
                           QStringLiteral(" и скопировать ссылку"));
    linkButton->setAccessibleName(linkItem->text());
}

void QuickPreview::openMenu() {
    actions->popup(moreButton->mapToGlobal(QPoint(0, moreButton->height() + 2)));
}
