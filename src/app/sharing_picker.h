#pragma once

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QUrl>
#include <functional>

// Stands in for the system's sharing picker on some files: a menu that drops from its anchor and offers the
// sharing modes its delegate leaves enabled. The sharing itself is the cloud client's, which works in the
// file manager.
class SharingServicePicker {
public:
    enum class CollaborationMode { sendCopy = 0, collaborate = 1 };
    struct CollaborationModeRestriction {
        CollaborationMode disabledMode;
    };

    explicit SharingServicePicker(QList<QUrl> items);

    // Asked each time the picker is shown; a restricted mode is not offered.
    std::function<QList<CollaborationModeRestriction>(SharingServicePicker&)> collaborationModeRestrictions;
    // Carries out the mode the user chose.
    std::function<void(CollaborationMode, const QList<QUrl>&)> perform;

    // Drops the menu from the lower edge of `bounds`, given in `view`'s own coordinates.
    void show(const QRect& bounds, QWidget* view);

    const QList<QUrl> items;
    QMenu menu;
    QPointer<QWidget> anchor;
};
