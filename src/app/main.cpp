#include "app/app_controller.h"
#include "app/deferred_icon_style.h"
#include "app/publication_module.h"
#include "app/publisher_settings.h"
#include "app/single_instance.h"
#include "platform/clipboard_handover.h"
#include "platform/instance_channel.h"
#include "platform/memory.h"
#include "platform/termination_signals.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <cstdio>

int main(int argc, char* argv[]) {
    // A start that only hands a URL or a reopen to the running program does so before any toolkit start-up.
    if (platform::instance::handOverStart(argc, argv))
        return 0;
    platform::useOneHeap();
    QApplication app(argc, argv);
    QApplication::setStyle(new DeferredIconStyle);
    QApplication::setOrganizationName(QStringLiteral("Ombrix"));
    QApplication::setApplicationName(QStringLiteral("Ombrix"));
    // The interface is Russian whatever the system's language: Qt's own dialogs and buttons too.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                     QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    // The program lives in the status bar; closing its window only hides it.
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = QApplication::arguments().mid(1);
    // Without a runtime folder that is ours alone the program does not run at all: another user could take
    // its socket and locks.
    QString socketPath;
    try {
        socketPath = SingleInstance::defaultSocketPath();
    } catch (const Error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        QMessageBox::critical(nullptr, QStringLiteral("Ombrix"), error.localizedDescription());
        return 1;
    }
    SingleInstance instance(socketPath);
    if (!instance.listen())
        return instance.send(arguments) ? 0 : 1;

    const ServiceSettings service = serviceSettings();
    // Loaded at the first publication, which most runs never reach.
    AppController controller(std::make_shared<ScreenshotStorage>(), nullptr,
                             publicationOnFirstUse(QStringLiteral(OMBRIX_PUBLICATION_MODULE), service));
    controller.serviceURL = service.serviceURL;
    controller.shortLinkHost = service.shortLinkHost;
    QObject::connect(&instance, &SingleInstance::openUrls, &controller, &AppController::application);
    QObject::connect(&instance, &SingleInstance::reopen, &controller,
                     &AppController::applicationShouldHandleReopen);
    QObject::connect(&app, &QApplication::aboutToQuit, &controller, &AppController::applicationWillTerminate);
    // Log-out and Ctrl+C in a terminal end the program as its Quit command does.
    platform::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &platform::TerminationSignals::received, &controller,
                     &AppController::quit);
    QObject::connect(&app, &QApplication::applicationStateChanged, &controller,
                     [&controller](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive)
                             controller.applicationDidBecomeActive();
                     });
    // A URL the program was started with arrives before launch has finished, as it would from the system.
    if (const QStringList urls = SingleInstance::urls(arguments); !urls.isEmpty())
        controller.application(urls);
    // Launch has finished once the event loop takes its first turn.
    QTimer::singleShot(0, &controller, &AppController::applicationDidFinishLaunching);
    app.exec();
    // What was copied stays pasteable once the program is gone, if a clipboard manager takes it in time.
    platform::handClipboardToManager(std::chrono::milliseconds(1000));
    return 0;
}
