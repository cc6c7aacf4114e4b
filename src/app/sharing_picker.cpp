/*
 * Rebuilds a menu of sharing modes at each showing, leaving out the restricted ones, and passes
 * the chosen mode with the items to `perform`.
 */
#include "sharing_picker.h"

#include <algorithm>

SharingServicePicker::SharingServicePicker(QList<QUrl> items) : items(std::move(items)) {
    menu.setObjectName(QStringLiteral("sharingPicker"));
}

void SharingServicePicker::show(const QRect& bounds, QWidget* view) {
    const QList<CollaborationModeRestriction> restrictions = collaborationModeRestrictions
                                                                 ? collaborationModeRestrictions(*this)
                                                                 : QList<CollaborationModeRestriction>{};
    // With `sendCopy` as the only restriction, just the `collaborate` entry is added; without a
    // callback both are.
    const auto offered = [&](CollaborationMode mode) {
        return std::none_of(restrictions.begin(), restrictions.end(),
                            [mode](const CollaborationModeRestriction& r) { return r.disabledMode == mode; });
    };
    menu.clear();
    const std::pair<CollaborationMode, QString> modes[] = {
        {CollaborationMode::collaborate, QStringLiteral("Общий доступ…")},
        {CollaborationMode::sendCopy, QStringLiteral("Отправить копию…")},
    };
    for (const auto& [mode, title] : modes) {
        if (!offered(mode))
            continue;
        // `perform` is looked up when the entry is chosen, not when the menu is built.
        menu.addAction(title, [this, mode = mode] {
            if (perform)
                perform(mode, items);
        });
    }
    anchor = view;
    // QRect's bottom is its last row inside: for top 0 and height 20 it is 19, so one more puts
    // the menu just below. `popup` returns without waiting for a choice.
    menu.popup(view->mapToGlobal(bounds.bottomLeft() + QPoint(0, 1)));
}
