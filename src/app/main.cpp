#include "app/app_controller.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ombrix"));
    QApplication::setApplicationName(QStringLiteral("Ombrix"));
    // The program lives in the status bar; closing its window only hides it.
    QApplication::setQuitOnLastWindowClosed(false);

    AppController controller(std::make_shared<ScreenshotStorage>());
    QObject::connect(&app, &QApplication::aboutToQuit, &controller, &AppController::applicationWillTerminate);
    QObject::connect(&app, &QApplication::applicationStateChanged, &controller,
                     [&controller](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive)
                             controller.applicationDidBecomeActive();
                     });
    // Launch has finished once the event loop takes its first turn.
    QTimer::singleShot(0, &controller, &AppController::applicationDidFinishLaunching);
    app.exec();
    return 0;
}
