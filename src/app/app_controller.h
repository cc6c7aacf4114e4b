#pragma once

#include "annotation/tool.h"
#include "build_config.h"
#include "capture/capture_session.h"
#include "platform/cancellation.h"
#include "platform/displays.h"
#include "platform/global_hot_key.h"
#include "sharing_picker.h"
#include "storage/screenshot_read.h"
#include "storage/screenshot_storage.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDesktopServices>
#include <QImage>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Canvas;
class QAction;
class EditorWindow;
class QClipboard;
class QLabel;
class QListWidget;
class QPushButton;
class QButtonGroup;
class QuickPreview;
class QWidget;

// The one application object: it owns the storage, the main window, the quick preview and the running
// capture, and every user command is one of its operations. All of it lives on the main thread; plain
// flags keep the commands from running into each other.
class AppController : public QObject {
    Q_OBJECT

public:
    // Uploads PNG bytes, reporting progress through the callback, and returns the short link.
    using Publish = std::function<QCoro::Task<QString>(QByteArray, std::function<void(const QString&)>,
                                                       platform::CancellationToken)>;
    // Asks where to save a PNG: the message, the proposed name and the starting folder (empty for none).
    // Nothing when the user cancels.
    using SavePanel = std::function<std::optional<QUrl>(QWidget* parent, const QString& message,
                                                        const QString& name, const QUrl& directory)>;

    // Shows an alert as a sheet on the window: the message, the informative text and the buttons in order.
    // The completion gets the response: 1000 for the first button, 1001 for the second, 1002 for the third,
    // anything else when the alert was closed otherwise.
    using AlertSheet = std::function<void(QWidget* window, const QString& message, const QString& informative,
                                          const QStringList& buttons, std::function<void(int)> completion)>;
    // Shows a folder panel as a sheet on the window with its message and the confirm button's title. The
    // completion gets the chosen folder, nothing when the panel was cancelled.
    using FolderSheet = std::function<void(QWidget* window, const QString& message, const QString& prompt,
                                           std::function<void(std::optional<QUrl>)> completion)>;

    // No clipboard means the system's; no publish function means the service's own publisher.
    AppController(std::shared_ptr<ScreenshotStorage> storage, QClipboard* pasteboard = nullptr,
                  Publish publish = {});
    ~AppController() override;

    // Application lifecycle.
    void applicationDidFinishLaunching();
    // The URLs' texts as they came; only the exact text "ombrix://capture" asks for a capture.
    void application(const QStringList& urls);
    void applicationDidBecomeActive();
    bool applicationShouldHandleReopen();
    void applicationWillTerminate();

    // Commands.
    void showWindow();
    void quit();
    void capture();
    void selectTool(int segment);
    void undo();
    void copyImage();
    void share();
    void cancelShare();
    void shareCloudFile();
    void revealShot();
    void showCompact();
    void hidePreview();
    void chooseStorage();
    void openFolder();
    void cabinet();

    // Capture.
    void presentCapture(const QUrl& url, std::shared_ptr<ShotDocument> document);
    bool rescueCapture(const QUrl& temporaryFile, const QString& message);
    QUrl keepTemporaryFile(const QUrl& temporaryFile);
    // Removes what captures of a killed run left in the captures folder.
    void removeLeftoverCaptures();

    // Storage choice.
    void chooseCloudFolder();
    void didChooseStorage();

    // Main window and list.
    void buildWindow();
    void buildMenus();
    // A menu entry that runs one of the commands, with its shortcut if it has one.
    QAction* item(const QString& title, void (AppController::*action)(),
                  const QKeySequence& keyEquivalent = {});
    bool registerShortcut();
    // What the status line says where the session gives no global shortcut (a Wayland desktop without the
    // portal's global shortcuts): how the user binds the capture in the desktop's own settings.
    static QString shortcutUnavailable();
    // Says so, and stops the empty canvas promising the shortcut.
    void shortcutMissing();
    void refresh(std::optional<QUrl> select);
    void loadSelection();
    void buttons();
    void tableViewSelectionDidChange();

    void setStatus(const QString& text);

    // The sharing picker's delegate: which of its modes it must not offer.
    QList<SharingServicePicker::CollaborationModeRestriction>
    sharingServicePickerCollaborationModeRestrictions(SharingServicePicker& picker) const;

    // The quick preview, made on first use.
    QuickPreview& preview();
    bool previewVisible() const;

    // The row selected in the list, if any.
    std::optional<int> selectedRow() const;

    std::shared_ptr<ScreenshotStorage> storage;
    std::unique_ptr<EditorWindow> window;
    const std::vector<Tool> editorTools{Tool::arrow, Tool::box, Tool::text, Tool::cover};
    Canvas* canvas;
    QListWidget* table;
    QLabel* message;
    QPushButton* shareButton;
    QPushButton* cloudButton;
    QPushButton* cancelButton;
    QPushButton* undoButton;
    QPushButton* copyButton;
    QPushButton* compactButton;
    QLabel* recent;
    Publish publish;
    QClipboard* pasteboard;
    QList<QUrl> files;
    std::unique_ptr<QSystemTrayIcon> tray;
    // The global shortcut and its handler, which only posts `capture` to the main loop.
    std::unique_ptr<platform::GlobalHotKey> hotkey;
    bool captureInProgress = false;
    std::unique_ptr<CaptureSession> captureSession;
    bool terminating = false;
    std::optional<platform::CancellationToken> publishing;
    std::optional<QString> publicationStatus;
    qint64 copySequence = 0;
    std::shared_ptr<ScreenshotRead> reading;
    bool refreshingTable = false;
    bool choosingStorage = false;
    bool openedForStorageChoice = false;
    bool captureRequested = false;
    // Keeps the last iCloud sharing picker, and so its menu, alive.
    std::unique_ptr<SharingServicePicker> cloudPicker;

    // What the platform would otherwise provide, replaceable for tests.
    std::shared_ptr<platform::Displays> displays;
    CaptureSession::Grab grab;
    // The overlay's windows, ready before the hot key; made at launch for the displays above.
    std::shared_ptr<CapturePanels> capturePanels;
    // Where the screen cannot be read once the overlay is up (a Wayland session): the whole desktop, taken
    // when a capture starts; the shot is then cut from it. Empty where the grab reads the screen itself.
    std::function<QCoro::Task<QImage>()> takeDesktopPicture;
    // Where a capture keeps its grab until it is saved: a folder of the runtime folder, ours alone.
    QString temporaryDirectory;
    SavePanel savePanel = defaultSavePanel;
    AlertSheet alertSheet = defaultAlertSheet;
    FolderSheet folderSheet = defaultFolderSheet;
    std::function<void(const QUrl&)> revealFile = defaultRevealFile;
    std::function<bool(const QUrl&)> openUrl = QDesktopServices::openUrl;
    // Whether a tray shows the status item; without one the window is the way in.
    std::function<bool()> trayAvailable = defaultTrayAvailable;
    // The publication service: where the account page is, and the host its short links name.
    QUrl serviceURL{QString::fromUtf8(buildconfig::serviceURL)};
    QString shortLinkHost = QString::fromUtf8(buildconfig::shortLinkHost);

    static bool defaultTrayAvailable();
    static std::optional<QUrl> defaultSavePanel(QWidget* parent, const QString& message, const QString& name,
                                                const QUrl& directory);
    static void defaultRevealFile(const QUrl& file);
    static void defaultAlertSheet(QWidget* window, const QString& message, const QString& informative,
                                  const QStringList& buttons, std::function<void(int)> completion);
    static void defaultFolderSheet(QWidget* window, const QString& message, const QString& prompt,
                                   std::function<void(std::optional<QUrl>)> completion);

    // The settings key of the main window's frame.
    static inline const QString frameKey = QStringLiteral("Ombrix.main");

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> captureFromPicture(QUrl temporaryFile, bool canShare, bool hidWindows,
                                     CaptureSession::Completion done);
    void captureFinished(const CaptureResult& result, const QUrl& temporaryFile, bool previewWasVisible,
                         bool windowWasVisible, const QUrl& folder, bool cloud);
    void storeCapture(const CaptureResult& result, const QUrl& temporaryFile, const QUrl& folder, bool cloud);
    void saveFrame();
    void restoreFrame();
    void cancelReading();
    // Hands back the memory a capture or a closed document left behind, once the work around it is over.
    void releaseMemorySoon();
    // The quick preview's status label after the status line and the shown document.
    void previewStatus(QuickPreview& panel);
    // A storage choice that ended without one: the window goes back to how it was, an owed capture is
    // dropped.
    void dropStorageChoice();
    // A choice that could not be made or kept: the window stays where it is so that the reason is seen, and
    // the stored choice is unchanged.
    void failStorageChoice(const QString& status);

    std::unique_ptr<QuickPreview> previewPanel;
    QButtonGroup* toolSegments = nullptr;
    QTimer memoryRelease;
};
