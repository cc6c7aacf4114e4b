// Test helper: writes into a folder as the program does, in children that the test kills. For every line
// on its input it forks a child and prints the child's process id; the child rewrites FOLDER/shot.png with
// two payloads in turn under a coordinated write, as marks do, and saves SOURCE into the folder under a
// capture's name, as a finished capture does, then removes that copy again, until it is killed. When the
// child has gone the helper prints "ended". Forking spares every kill the start-up of a new program.
#include "platform/errors.h"
#include "platform/files.h"
#include "storage/screenshot_storage.h"

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void writeUntilKilled(const QString& folder, const QUrl& source) {
    const QUrl shot = QUrl::fromLocalFile(folder + QStringLiteral("/shot.png"));
    const QByteArray payloads[] = {QByteArray(4 << 20, 'a'), QByteArray(4 << 20, 'b')};
    try {
        for (size_t i = 0;; ++i) {
            ScreenshotStorage::coordinatedWrite(shot, true, [&](const QUrl& url) {
                platform::writeFileAtomically(url.toLocalFile(), payloads[i % 2]);
            });
            platform::removeItem(
                ScreenshotStorage::saveCapture(source, QUrl::fromLocalFile(folder)).toLocalFile());
        }
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        ::_exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QUrl source = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2]));
    char line[16];
    while (std::fgets(line, sizeof line, stdin)) {
        const pid_t child = ::fork();
        if (child < 0)
            return 1;
        if (child == 0)
            writeUntilKilled(folder, source);
        std::printf("%d\n", int(child));
        std::fflush(stdout);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::printf("ended\n");
        std::fflush(stdout);
    }
    return 0;
}
