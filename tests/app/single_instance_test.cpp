#include "app/single_instance.h"
#include "support/temp_tree.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

TEST(SingleInstance, ALaterProcessHandsItsArgumentsToTheRunningOne) {
    TempTree tree;
    const QString path = tree.path("instance");
    SingleInstance running(path);
    ASSERT_TRUE(running.listen());
    EXPECT_EQ(QFileInfo(path).permissions() &
                  (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions())
        << "only the user may connect";
    QSignalSpy opened(&running, &SingleInstance::openUrls);
    QSignalSpy reopened(&running, &SingleInstance::reopen);

    SingleInstance later(path);
    EXPECT_FALSE(later.listen());
    ASSERT_TRUE(later.send({"ombrix://capture"}));
    ASSERT_TRUE(opened.wait(5000));
    EXPECT_EQ(opened.takeFirst().at(0).value<QList<QUrl>>(), QList<QUrl>{QUrl("ombrix://capture")});

    ASSERT_TRUE(later.send({}));
    ASSERT_TRUE(reopened.wait(5000));
    EXPECT_TRUE(opened.isEmpty());
}

TEST(SingleInstance, AStaleSocketIsTakenOver) {
    TempTree tree;
    const QString path = tree.path("instance");
    {
        SingleInstance gone(path);
        ASSERT_TRUE(gone.listen());
    }
    tree.write("instance", ""); // what a crashed process leaves behind
    SingleInstance next(path);
    EXPECT_TRUE(next.listen());
    EXPECT_FALSE(SingleInstance(tree.path("nobody")).send({"ombrix://capture"}));
}

TEST(SingleInstance, OnlyUrlsAreTakenFromTheArguments) {
    EXPECT_EQ(SingleInstance::urls({"ombrix://capture", "", "plain words", "ombrix://capture/"}),
              (QList<QUrl>{QUrl("ombrix://capture"), QUrl("ombrix://capture/")}));
}

} // namespace
