/*
 * Covers where the preview panel appears and how the panel behaves. Placement is first checked as
 * plain geometry through previewOrigin, with y pointing up; the remaining tests drive a real
 * QuickPreview, whose screen coordinates have y pointing down. State enters the panel through
 * update(document, cloud, publishing) and is read back from its buttons, menu actions and
 * thumbnail. The presentation test needs a platform with exactly two screens, since it moves the
 * pointer from one to the other.
 */
#include "annotation/shot_document.h"
#include "build_config.h"
#include "preview/preview_placement.h"
#include "preview/quick_preview.h"
#include "preview/status_label.h"
#include "preview/thumbnail_button.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using platform::Point;
using platform::Rect;

namespace {

TEST(PreviewPlacement, LowerRightCornerOfTheVisibleAreaUnderThePointer) {
    // The two displays of the test screen, y up from the primary's lower left: a 1920 × 1080 primary with a
    // 70-point bar at its bottom, and a 1280 × 1024 display to its right, aligned at the top.
    const QList<platform::Display> displays{{{0, 0, 1920, 1080}, {0, 70, 1920, 1010}, nullptr},
                                            {{1920, 56, 1280, 1024}, {1920, 56, 1280, 1024}, nullptr}};
    // Narrower than the 314-point panel, so the usual right alignment would put the panel's left
    // edge off the display.
    const QList<platform::Display> narrow{{{0, 0, 300, 400}, {0, 0, 300, 400}, nullptr}};
    struct Case {
        const char* name;
        QList<platform::Display> displays;
        Point pointer;
        platform::Size panel;
        // Lower left corner of the panel, y up; nullopt when there is no display to put it on.
        std::optional<Point> origin;
    };
    // The origin is the visible area's right edge less the panel width and a gap of 16, and its
    // bottom plus 16. Primary: 1920 − 314 − 16 = 1590 and 70 + 16 = 86. Secondary: 3200 − 314 − 16
    // = 2870 and 56 + 16 = 72. On the narrow display 300 − 314 − 16 = −30 is raised to the left
    // edge, 0. x = 1920 is already the secondary, so a display's right edge does not belong to it.
    for (const Case& c : {
             Case{"pointer on the primary: above its bar", displays, {500, 500}, {314, 212}, Point{1590, 86}},
             Case{"pointer on the secondary: its corner", displays, {2500, 500}, {314, 212}, Point{2870, 72}},
             Case{"a shared edge belongs to the display right of it",
                  displays,
                  {1920, 500},
                  {314, 212},
                  Point{2870, 72}},
             Case{"pointer on no display: the main one", displays, {5000, -300}, {314, 212}, Point{1590, 86}},
             Case{"panel wider than the visible area: its left edge",
                  narrow,
                  {10, 10},
                  {314, 212},
                  Point{0, 16}},
             Case{"no display: nowhere", {}, {10, 10}, {314, 212}, std::nullopt},
         })
        EXPECT_EQ(preview::previewOrigin(c.displays, c.pointer, c.panel), c.origin) << c.name;
}

// Encodes an image of one colour as PNG in memory and builds a document from those bytes. Nothing
// is written at the URL's path. The buffer writes straight into png, so the bytes are complete
// once save returns.
std::shared_ptr<ShotDocument> document(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::make_shared<ShotDocument>(QUrl::fromLocalFile(QStringLiteral("/nowhere/shot.png")), png);
}

// GoogleTest builds a new fixture for each test, so no panel state carries over from one test to
// the next.
class QuickPreviewTest : public ::testing::Test {
protected:
    // Runs even when a failed ASSERT has left the test early, so a menu still open is closed
    // before the panel is destroyed.
    void TearDown() override { panel.actions->hide(); }

    QuickPreview panel;
};

TEST_F(QuickPreviewTest, PanelControlsAndMenu) {
    EXPECT_EQ(panel.windowTitle(), "Миниатюра Ombrix");
    EXPECT_EQ(panel.size(), QSize(314, 212));
    EXPECT_EQ(panel.minimumSize(), panel.maximumSize()) << "the panel cannot be resized";
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    // The panel must outlive close(): it is a plain member here, which Qt must not delete, and it
    // is presented again after closing.
    EXPECT_FALSE(panel.testAttribute(Qt::WA_DeleteOnClose));

    // The link texts are built from the configured host, so the expectations hold for whatever
    // host the build names.
    const QString host = QString::fromLatin1(buildconfig::shortLinkHost);
    struct Control {
        QWidget* widget;
        QString text, toolTip, accessibleName;
    };
    for (const Control& c : {
             Control{panel.picture, "", "Открыть снимок в редакторе", "Открыть снимок в редакторе"},
             Control{panel.copyButton, "Изображение", "Скопировать изображение", "Скопировать изображение"},
             Control{panel.linkButton, "Ссылка",
                     "Опубликовать выбранный PNG на " + host + " и скопировать ссылку",
                     "Скопировать ссылку " + host},
             Control{panel.moreButton, "Ещё", "Все действия со снимком", ""},
         }) {
        // The thumbnail has to be a button as well. The cast gives null for other widgets, and the
        // ASSERT stops the test before that null is used.
        const auto* button = qobject_cast<QAbstractButton*>(c.widget);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), c.text) << c.toolTip.toStdString();
        EXPECT_EQ(button->toolTip(), c.toolTip);
        EXPECT_EQ(button->accessibleName(), c.accessibleName) << c.toolTip.toStdString();
    }
    EXPECT_FALSE(panel.copyButton->icon().isNull());
    EXPECT_FALSE(panel.linkButton->icon().isNull());
    EXPECT_FALSE(panel.picture->sizeHint().isValid()) << "the thumbnail asks for no size of its own";

    // Separators become dashes, so one comparison covers the texts, their order and their
    // grouping.
    QStringList items;
    for (const QAction* item : panel.actions->actions())
        items << (item->isSeparator() ? QStringLiteral("—") : item->text());
    EXPECT_EQ(items, QStringList({"Скопировать изображение", "Скопировать ссылку " + host, "Ссылка в облаке…",
                                  "Прервать публикацию", "—", "Открыть в редакторе",
                                  "Показать в файловом менеджере", "—", "Скрыть миниатюру"}));
    // Matching texts do not prove that these members point at the menu's own actions, which the
    // state checks in the other tests rely on.
    const QList<QAction*> named{panel.copyItem, panel.linkItem,   panel.cloudItem, panel.cancelItem,
                                panel.openItem, panel.revealItem, panel.hideItem};
    for (QAction* item : named)
        EXPECT_TRUE(panel.actions->actions().contains(item)) << item->text().toStdString();
}

// The panel is not shown here, so its geometry has to be in place once it is constructed. Margins
// are 10 at the sides, 8 above and 7 below, which leaves 314 − 20 = 294 for the width.
TEST_F(QuickPreviewTest, LayoutFillsThePanelInsideItsMargins) {
    const QRect picture = panel.picture->geometry();
    const QRect status = panel.status->geometry();
    EXPECT_EQ(picture.topLeft(), QPoint(10, 8));
    EXPECT_EQ(picture.width(), 294);
    EXPECT_EQ(status, QRect(10, 212 - 7 - 29, 294, 29));
    EXPECT_EQ(panel.status->font().pixelSize(), 11);
    // The button row sits between them, 6 apart, its buttons from the left in order.
    const QRect copy = panel.copyButton->geometry();
    EXPECT_EQ(copy.x(), 10);
    // QRect::bottom() is the last row inside the rectangle, so + 1 gives the first row below it
    // and + 6 the spacing.
    EXPECT_EQ(copy.top(), picture.bottom() + 1 + 6);
    EXPECT_EQ(status.top(), copy.bottom() + 1 + 6);
    EXPECT_LT(copy.right(), panel.linkButton->x());
    EXPECT_LT(panel.linkButton->geometry().right(), panel.moreButton->x());
    EXPECT_LE(panel.moreButton->geometry().right(), 314 - 10) << "the row fits inside the panel";
    // The status starts at 212 − 7 − 29 = 176. Less the top margin of 8 and two gaps of 6, 156
    // remain for picture and button row, so this holds while the row is lower than 56.
    EXPECT_GT(picture.height(), 100) << "the thumbnail takes what the row and the status leave";
}

TEST_F(QuickPreviewTest, WhatIsOfferedFollowsDocumentStorageAndPublication) {
    const auto shot = document({64, 48}, Qt::red);
    struct Case {
        const char* name;
        bool document, cloud, publishing;
        bool copy, link, reveal, cloudShown, cloudEnabled, cancelShown;
    };
    // The rows follow simple rules: copying and revealing need a document, linking needs a
    // document and no publication under way, the cloud item shows for cloud storage and is enabled
    // by a document, and cancelling shows while publishing.
    for (const Case& c : {
             Case{"no document", false, false, false, false, false, false, false, false, false},
             Case{"no document, iCloud", false, true, false, false, false, false, true, false, false},
             Case{"a local shot", true, false, false, true, true, true, false, true, false},
             Case{"an iCloud shot", true, true, false, true, true, true, true, true, false},
             Case{"publishing", true, false, true, true, false, true, false, true, true},
             Case{"publishing ended", true, false, false, true, true, true, false, true, false},
         }) {
        // One panel goes through all the rows, so an update must also undo the state before it:
        // after "publishing", the next row expects the link back and the cancel item gone.
        panel.update(c.document ? shot : nullptr, c.cloud, c.publishing);
        EXPECT_EQ(panel.copyButton->isEnabled(), c.copy) << c.name;
        EXPECT_EQ(panel.copyItem->isEnabled(), c.copy) << c.name;
        EXPECT_EQ(panel.linkButton->isEnabled(), c.link) << c.name;
        EXPECT_EQ(panel.linkItem->isEnabled(), c.link) << c.name;
        EXPECT_EQ(panel.revealItem->isEnabled(), c.reveal) << c.name;
        // A QAction's visibility is its own property, so it can be checked without opening the
        // menu.
        EXPECT_EQ(panel.cloudItem->isVisible(), c.cloudShown) << c.name;
        if (c.cloudShown) {
            EXPECT_EQ(panel.cloudItem->isEnabled(), c.cloudEnabled) << c.name;
        }
        EXPECT_EQ(panel.cancelItem->isVisible(), c.cancelShown) << c.name;
        EXPECT_EQ(panel.picture->imageRect().isEmpty(), !c.document) << c.name;
        EXPECT_TRUE(panel.openItem->isEnabled() && panel.hideItem->isEnabled()) << c.name;
        EXPECT_TRUE(panel.moreButton->isEnabled()) << c.name;
    }
}

TEST_F(QuickPreviewTest, ThumbnailKeepsProportionsWithRoundedCorners) {
    panel.update(document({400, 100}, Qt::red), false, false);
    const QRect shown = panel.picture->imageRect();
    EXPECT_EQ(shown.width(), panel.picture->width());
    // A 4:1 shot across the 294-pixel width is 73.5 high, hence the tolerance of one pixel.
    EXPECT_NEAR(shown.height(), panel.picture->width() / 4.0, 1);
    EXPECT_NEAR(shown.center().y(), panel.picture->height() / 2.0, 1);

    // grab() renders the widget into a pixmap, so the panel need not be on the screen.
    const QImage drawn = panel.picture->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(shown.center()), QColor(Qt::red));
    EXPECT_NE(drawn.pixelColor(shown.topLeft()), QColor(Qt::red)) << "the corner is rounded off";
    // Six pixels along the top edge the picture is fully red again, which bounds how far the
    // rounding may reach.
    EXPECT_EQ(drawn.pixelColor(shown.left() + 6, shown.top()), QColor(Qt::red));

    // A smaller shot is scaled up to fill the width; a new bitmap replaces the old one.
    panel.update(document({40, 10}, Qt::blue), false, false);
    // 40 × 10 has the same proportions as 400 × 100, so the rectangle must not change; only the
    // colour tells the new bitmap from the old.
    EXPECT_EQ(panel.picture->imageRect(), shown);
    EXPECT_EQ(panel.picture->grab().toImage().pixelColor(shown.center()), QColor(Qt::blue));
}

TEST_F(QuickPreviewTest, PresentedInTheCornerOfTheDisplayUnderThePointerAndAgainAfterClosing) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    const QRect right = screens[1]->availableGeometry();
    // Publishing is set because it leaves visible marks, a disabled link button and a shown cancel
    // item, by which the state is recognised after closing.
    panel.update(document({64, 48}, Qt::red), false, true);

    QCursor::setPos(right.center());
    panel.present();
    ASSERT_TRUE(panel.isVisible());
    const QRect frame = panel.frameGeometry();
    // The + 1 on both sides turns Qt's inclusive edges into true ones; the gap is the same 16 as
    // in previewOrigin.
    EXPECT_EQ(frame.right() + 1, right.right() + 1 - 16);
    EXPECT_EQ(frame.bottom() + 1, right.bottom() + 1 - 16);

    panel.close();
    EXPECT_FALSE(panel.isVisible());
    QCursor::setPos(screens[0]->geometry().center());
    panel.present();
    EXPECT_TRUE(panel.isVisible()) << "closing only hid the panel";
    EXPECT_EQ(panel.frameGeometry().bottomRight(),
              screens[0]->availableGeometry().bottomRight() - QPoint(16, 16));
    EXPECT_FALSE(panel.linkButton->isEnabled()) << "the state survives closing";
    EXPECT_TRUE(panel.cancelItem->isVisible());
    EXPECT_FALSE(panel.picture->imageRect().isEmpty());
    panel.hide();
}

TEST_F(QuickPreviewTest, MenuOpensJustBelowTheMoreButton) {
    // Far enough from the screen's edges that Qt has no need to shift the menu to make it fit.
    panel.move(400, 300);
    panel.show();
    QTest::mouseClick(panel.moreButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.actions->isVisible(); }));
    EXPECT_EQ(panel.actions->geometry().topLeft(),
              panel.moreButton->mapToGlobal(QPoint(0, panel.moreButton->height() + 2)));
    // The menu must be closed before the second half, or the next wait would succeed at once on
    // the menu opened by the button.
    panel.actions->hide();

    // The thumbnail's context menu is the same menu, where the click was.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20),
                            panel.picture->mapToGlobal(QPoint(20, 20)));
    // Delivered directly to the thumbnail, with the local and the global position both given as a
    // real click would have them.
    QApplication::sendEvent(panel.picture, &click);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.actions->isVisible(); }));
    EXPECT_EQ(panel.actions->geometry().topLeft(), panel.picture->mapToGlobal(QPoint(20, 20)));
    panel.actions->hide();
    panel.hide();
}

} // namespace
