#pragma once

#include <QProxyStyle>

// The program's style: the platform's own, except that the icons of the extension buttons, which a menu bar
// shows only when it is too narrow for its menus, are read when first drawn. Qt reads a style icon by
// asking every image format plugin whether it reads PNG, and the window's menu bar would otherwise load
// them all, and the image libraries they link, at every start.
class DeferredIconStyle : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};
