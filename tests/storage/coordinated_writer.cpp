// Test helper: appends `lines` lines of `letter` to `file`, one line a millisecond, in `rounds` coordinated
// writes.
#include "storage/screenshot_storage.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 5)
        return 2;
    const QUrl target = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1]));
    const QByteArray line = QByteArray(argv[2]) + '\n';
    const int rounds = atoi(argv[3]), lines = atoi(argv[4]);
    try {
        for (int r = 0; r < rounds; ++r) {
            // Each round is a separate coordinated write, so other writers can get in between
            // rounds but should not split one.
            ScreenshotStorage::coordinatedWrite(target, true, [&](const QUrl& url) {
                QFile file(url.toLocalFile());
                // Append keeps the lines of earlier rounds; a failed open ends the program with 1.
                if (!file.open(QIODevice::Append))
                    throw std::runtime_error("open");
                for (int i = 0; i < lines; ++i) {
                    file.write(line);
                    // Flushing hands every line to the system at once, so 50 lines grow the file
                    // over some 50 ms.
                    file.flush();
                    QThread::msleep(1);
                }
            });
        }
    } catch (...) {
        return 1;
    }
    return 0;
}
