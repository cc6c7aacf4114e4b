#include "platform/errors.h"
#include "storage/screenshot_storage.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    ScreenshotStorage storage;

    QWidget window;
    window.setWindowTitle(QStringLiteral("Ombrix · Снимки экрана"));
    window.resize(1040, 640);
    auto* layout = new QVBoxLayout(&window);
    auto* list = new QListWidget;
    auto* status = new QLabel;
    layout->addWidget(list);
    layout->addWidget(status);
    try {
        for (const QUrl& url : storage.screenshots())
            list->addItem(QFileInfo(url.toLocalFile()).completeBaseName());
        status->setText(QStringLiteral("Снимок области · ⌘ ⇧ 2"));
    } catch (const Error& error) {
        status->setText(error.localizedDescription());
    }
    window.show();
    return app.exec();
}
