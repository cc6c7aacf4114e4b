// The program's style: a menu bar made at start loads no image format plugin, and the icons it defers are
// the platform style's own, pixel for pixel.
#include "app/deferred_icon_style.h"

#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QStyleFactory>
#include <gtest/gtest.h>
#include <memory>

namespace {

bool imageFormatPluginLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

TEST(DeferredIconStyle, AMenuBarLoadsNoImagePluginAndTheDeferredIconsAreTheStylesOwn) {
    if (imageFormatPluginLoaded())
        GTEST_SKIP() << "an earlier test of this process loaded the plugins";
    auto* style = new DeferredIconStyle;
    QApplication::setStyle(style);
    {
        QMenuBar bar;
        bar.addMenu(QStringLiteral("Ombrix"));
        bar.resize(40, 24);
        EXPECT_FALSE(imageFormatPluginLoaded());
    }

    const std::unique_ptr<QStyle> plain(QStyleFactory::create(style->baseStyle()->name()));
    ASSERT_TRUE(plain);
    for (const QStyle::StandardPixmap which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        SCOPED_TRACE(int(which));
        const QIcon deferred = style->standardIcon(which);
        const QIcon own = plain->standardIcon(which);
        ASSERT_FALSE(own.isNull());
        EXPECT_EQ(deferred.availableSizes(), own.availableSizes());
        for (const int side : {8, 16, 32})
            EXPECT_EQ(deferred.pixmap(side).toImage(), own.pixmap(side).toImage()) << side;
    }
    // Other icons come from the platform style as they are.
    EXPECT_EQ(style->standardIcon(QStyle::SP_DialogOkButton).pixmap(16).toImage(),
              plain->standardIcon(QStyle::SP_DialogOkButton).pixmap(16).toImage());
}

} // namespace
