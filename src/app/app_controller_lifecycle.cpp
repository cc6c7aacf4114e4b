#include "annotation/canvas.h"
#include "app_controller.h"
#include "capture/capture_panels.h"
#include "capture/desktop_picture.h"
#include "editor_window.h"
#include "platform/geometry.h"
#include "platform/memory.h"
#include "platform/runtime_directory.h"
#include "platform/session.h"
#include "preview/quick_preview.h"
#include "preview/status_label.h"
#include "publication_module.h"

#include <QDBusConnection>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

AppController::AppController(std::shared_ptr<ScreenshotStorage> storage, QClipboard* pasteboard,
                             Publish publish)
    : storage(std::move(storage)), window(std::make_unique<EditorWindow>()), canvas(new Canvas(window.get())),
      table(new QListWidget(window.get())), message(new StatusLabel(2, window.get())),
      shareButton(new QPushButton(window.get())), cloudButton(new QPushButton(window.get())),
      cancelButton(new QPushButton(window.get())), undoButton(new QPushButton(window.get())),
      copyButton(new QPushButton(window.get())), compactButton(new QPushButton(window.get())),
      recent(new QLabel(window.get())), publish(std::move(publish)),
      pasteboard(pasteboard ? pasteboard : QGuiApplication::clipboard()),
      displays(std::make_shared<platform::ScreenDisplays>()),
      temporaryDirectory(platform::runtimeDirectoryPath() + QStringLiteral("/captures")) {
    if (!this->storage)
        qFatal("AppController needs a storage");
    if (platform::isWaylandSession())
        takeDesktopPicture = [] {
            // Long enough for a desktop that first asks the user to allow it.
            return capture::takeDesktopPicture(QDBusConnection::sessionBus(), std::chrono::seconds(60));
        };
    if (!this->publish)
        this->publish = publicationOnFirstUse(QStringLiteral("ombrix-publication.so"),
                                              {QUrl(QString::fromUtf8(buildconfig::serviceURL)),
                                               QString::fromUtf8(buildconfig::shortLinkHost),
                                               {}});
    // The window starts at the lower left of the primary display until a saved frame says otherwise.
    const platform::Rect content(0, 0, 1040, 640);
    const QScreen* primary = QGuiApplication::primaryScreen();
    window->setGeometry(
        platform::toQt(content, primary ? primary->geometry().height() : content.height()).toRect());
    window->installEventFilter(this);
    // Late enough that the panels and documents deleted after a capture are gone and that a capture taken
    // again at once finds the overlay's buffers warm, soon enough that the memory is back while the user
    // looks at the shot.
    memoryRelease.setSingleShot(true);
    memoryRelease.setInterval(3000);
    connect(&memoryRelease, &QTimer::timeout, this, [this] {
        if (!captureInProgress) {
            if (capturePanels)
                capturePanels->release();
            displays->releaseCaptureMemory();
        }
        // The shot stays open for the preview and the menus; out of sight it keeps only its file's bytes.
        if (const std::shared_ptr<ShotDocument>& document = canvas->document(); document && !canvas->isVisible())
            document->releaseBitmaps();
        platform::releaseUnusedMemory();
    });
}

AppController::~AppController() {
    cancelReading();
}

void AppController::releaseMemorySoon() {
    memoryRelease.start();
}

bool AppController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window.get() && event->type() == QEvent::Hide) {
        saveFrame();
        // The shot shown in the window is out of sight now. Queued: the window also hides while this
        // controller is being destroyed, after its timer.
        QMetaObject::invokeMethod(this, &AppController::releaseMemorySoon, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void AppController::saveFrame() {
    try {
        storage->userDefaults()->setObject(window->saveGeometry(), frameKey);
    } catch (const Error& error) {
        // The window is going away, maybe with the program: there is no status line left to say it in.
        qWarning("%s", qUtf8Printable(error.localizedDescription()));
    }
}

void AppController::restoreFrame() {
    const QVariant frame = storage->userDefaults()->object(frameKey);
    if (frame.canConvert<QByteArray>())
        window->restoreGeometry(frame.toByteArray());
}

void AppController::applicationDidFinishLaunching() {
    window->setWindowTitle(QStringLiteral("Ombrix · Снимки экрана"));
    window->setMinimumSize(810, 440);
    restoreFrame();
    buildWindow();
    buildMenus();
    const bool registered = registerShortcut();
    if (registered)
        setStatus(QStringLiteral("Снимок области · Ctrl+Shift+2"));
    else if (platform::isWaylandSession())
        shortcutMissing();
    else
        setStatus(QStringLiteral("Ctrl+Shift+2 уже занято. Используйте «Снять область» или меню Ombrix."));
    refresh(std::nullopt);
    removeLeftoverCaptures();
    // The overlay is made now, once the launch is through, so that the hot key only has to show it. Where
    // each capture starts from a desktop picture, its panels are made for that picture.
    if (!takeDesktopPicture) {
        capturePanels = std::make_shared<CapturePanels>(displays);
        QTimer::singleShot(0, capturePanels.get(), &CapturePanels::prepare);
    }
    // What start-up built and dropped again (the folder's listing, the platform's set-up) goes back once
    // the launch's queued work is through.
    QTimer::singleShot(1000, this, [] { platform::releaseUnusedMemory(); });
    if (storage->needsSetup()) {
        chooseStorage();
    } else if (captureRequested) {
        captureRequested = false;
        capture();
    } else if (!trayAvailable()) {
        // With no tray to hold the status item, the program would run with nothing on screen to find it by.
        showWindow();
    }
}

void AppController::application(const QStringList& urls) {
    if (terminating || captureInProgress)
        return;
    if (!urls.contains(QStringLiteral("ombrix://capture"), Qt::CaseSensitive))
        return;
    captureRequested = true;
    if (!tray || choosingStorage)
        return;
    if (storage->needsSetup()) {
        chooseStorage();
    } else if (captureRequested) {
        captureRequested = false;
        capture();
    }
}

void AppController::applicationDidBecomeActive() {
    if (tray && storage->location() == StorageLocation::iCloud && !choosingStorage && !captureInProgress)
        refresh(std::nullopt);
}

bool AppController::applicationShouldHandleReopen() {
    if (captureInProgress || captureRequested)
        return false;
    showWindow();
    return true;
}

void AppController::applicationWillTerminate() {
    terminating = true;
    if (captureSession)
        captureSession->end(CaptureResult::cancelled());
    hotkey.reset();
    if (publishing)
        publishing->cancel();
    cancelReading();
    if (window->isVisible())
        saveFrame();
}

void AppController::showWindow() {
    hidePreview();
    window->show();
    window->raise();
    window->activateWindow();
}

void AppController::quit() {
    // Ends every event loop, an alert's own included. Qt's quit() first asks each window to close, and an
    // alert that closes only by a choice would refuse it and keep the program running.
    QCoreApplication::exit(0);
}
