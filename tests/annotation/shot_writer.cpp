// Rewrites a screenshot with marks over and over until it is killed: the other side of the test that
// interrupts writes at random moments.
#include "annotation/shot_document.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "writer_marks.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    try {
        const QString path = QString::fromLocal8Bit(argv[1]);
        ShotDocument document(QUrl::fromLocalFile(path), platform::readFile(path));
        const auto lists = writerMarkLists();
        for (std::size_t i = 0;; ++i)
            document.replace(lists[i % lists.size()]);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
