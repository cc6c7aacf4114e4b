// Test helper: one capture with the real overlay and the real screen-capture tool. Writes the saved shot's
// bytes to OUTPUT and exits 0; exits 3 when cancelled, 2 on failure (the message on standard error).
//   capture_driver TEMPORARY.png OUTPUT.png
#include "annotation/shot_document.h"
#include "capture/capture_session.h"
#include "platform/displays.h"
#include "platform/errors.h"

#include <QApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3)
        return 64;
    const QString output = QString::fromLocal8Bit(argv[2]);
    auto displays = std::make_shared<platform::ScreenDisplays>();
    CaptureSession session(
        QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])), false, {},
        [&](CaptureResult result) {
            if (result.outcome == CaptureResult::Outcome::cancelled)
                return app.exit(3);
            if (result.outcome == CaptureResult::Outcome::failure) {
                try {
                    std::rethrow_exception(result.error);
                } catch (const Error& e) {
                    std::fprintf(stderr, "%s\n", e.what());
                }
                return app.exit(2);
            }
            QFile out(output);
            const bool written = out.open(QIODevice::WriteOnly) && out.write(result.document->png()) > 0;
            app.exit(written ? 0 : 2);
        },
        displays);
    session.begin();
    return app.exec();
}
