#include "platform/errors.h"
#include "platform/files.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Files, CopyNeverReplacesAndLeavesNoTemporaryFile) {
    TempTree tree;
    const QString source = tree.write("a.png", "new");
    const QString existing = tree.write("b.png", "old");
    EXPECT_THROW(copyItem(source, existing), PlatformError);
    EXPECT_EQ(TempTree::read(existing), "old");
    copyItem(source, tree.path("c.png"));
    EXPECT_EQ(TempTree::read(tree.path("c.png")), "new");
    EXPECT_EQ(QDir(tree.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST(Files, AtomicWriteReplacesWholeOrNotAtAll) {
    TempTree tree;
    const QString file = tree.write("a.png", "old");
    writeFileAtomically(file, "new");
    EXPECT_EQ(TempTree::read(file), "new");
    EXPECT_THROW(writeFileAtomically(tree.path("missing/b.png"), "x"), PlatformError);
    EXPECT_EQ(QDir(tree.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(Files, ErrorsCarryARussianReason) {
    TempTree tree;
    try {
        readFile(tree.path("missing.png"));
        ADD_FAILURE();
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.localizedDescription(),
                  QStringLiteral("Не удалось прочитать файл «missing.png»: нет такого файла или папки."));
    }
}
