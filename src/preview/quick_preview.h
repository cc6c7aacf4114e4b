#pragma once

#include "platform/displays.h"
#include "preview/status_label.h"
#include "preview/thumbnail_button.h"

#include <QByteArray>
#include <QWidget>
#include <memory>

class QAction;
class QMenu;
class QPushButton;
class ShotDocument;

// The small floating panel that shows the current shot with the common actions. It keeps no state of its
// own beyond its controls: the controller connects the buttons and items to its commands, refreshes the
// panel through `update` and writes its status.
class QuickPreview : public QWidget {
    Q_OBJECT

public:
    // No displays means the ones Qt knows.
    explicit QuickPreview(std::shared_ptr<platform::Displays> displays = nullptr, QWidget* parent = nullptr);

    // Shows the document's image, or none, and sets which actions are offered.
    void update(const std::shared_ptr<ShotDocument>& document, bool cloud, bool publishing);
    // Places the panel in the lower-right corner of the display under the pointer and shows it without
    // taking the focus.
    void present();
    // Pops the action menu up just below the more button.
    void openMenu();
    // Names the host of the service's short links in the link titles (the build's until told otherwise).
    void setShortLinkHost(const QString& host);

    ThumbnailButton* const picture;
    QPushButton* const copyButton;
    QPushButton* const linkButton;
    QPushButton* const moreButton;
    StatusLabel* const status;
    QMenu* const actions;
    QAction* const copyItem;
    QAction* const linkItem;
    QAction* const cloudItem;
    QAction* const revealItem;
    QAction* const cancelItem;
    QAction* const openItem;
    QAction* const hideItem;

    void setVisible(bool visible) override;

protected:
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void placeAgainIfFramed();

    std::shared_ptr<platform::Displays> displays;
    // The frame's place the last placement asked for, and how often it was asked again since the panel was
    // presented. A window manager adds its frame only after the first show, so a panel placed before that
    // is placed again once the frame is known.
    QRect placedFrame;
    int placedAgain = 0;
    // The shot and the file bytes the thumbnail was made from.
    const ShotDocument* shownDocument = nullptr;
    QByteArray shownPng;
};
