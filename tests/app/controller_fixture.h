#pragma once

// The controller on private folders, settings and displays, shared by the controller's test files.

#include "annotation/shot_document.h"
#include "app/app_controller.h"
#include "support/fake_cloud_drive.h"
#include "support/png_bytes.h"
#include "support/temp_tree.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

// A controller on a private folder, settings file, temporary directory and displays, with the save panel
// and the file browser answered by the test.
class ControllerTest : public ::testing::Test {
protected:
    TempTree tree;
    QString folder = tree.path("Pictures/Скриншоты");
    QString cloudRoot = tree.mkdir("Cloud");
    std::shared_ptr<FakeCloudDrive> cloud = std::make_shared<FakeCloudDrive>(cloudRoot);
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>(tree.path("settings.ini"));
    std::shared_ptr<ScreenshotStorage> storage = std::make_shared<ScreenshotStorage>(
        defaults, QUrl::fromLocalFile(folder), ScreenshotStorage::CloudItemTest(), cloud);
    std::unique_ptr<AppController> controller;

    int publishCalls = 0;
    // What the injected publish function does; tests that publish put their own in.
    AppController::Publish publishBody = [](QByteArray, std::function<void(const QString&)>,
                                            platform::CancellationToken) -> QCoro::Task<QString> {
        co_return QString();
    };
    QStringList panelMessages;
    std::optional<QUrl> panelAnswer;
    QList<QUrl> revealed;
    QList<QUrl> opened;
    // Launch finds a tray for the status item unless a test takes it away.
    bool trayShown = true;

    void SetUp() override {
        storage->selectLocal();
        controller = std::make_unique<AppController>(
            storage, QGuiApplication::clipboard(),
            [this](QByteArray png, std::function<void(const QString&)> status,
                   platform::CancellationToken cancel) {
                ++publishCalls;
                return publishBody(std::move(png), std::move(status), std::move(cancel));
            });
        controller->temporaryDirectory = tree.mkdir("tmp");
        controller->savePanel = [this](QWidget*, const QString& message, const QString&, const QUrl&) {
            panelMessages << message;
            return panelAnswer;
        };
        controller->revealFile = [this](const QUrl& file) { revealed << file; };
        controller->openUrl = [this](const QUrl& url) {
            opened << url;
            return true;
        };
        controller->trayAvailable = [this] { return trayShown; };
    }

    void TearDown() override {
        if (controller->captureSession)
            controller->captureSession->end(CaptureResult::cancelled());
        controller->applicationWillTerminate();
    }

    void launch() { controller->applicationDidFinishLaunching(); }

    QString shot(const QString& name, int width = 64, int height = 48) {
        return tree.write(QStringLiteral("Pictures/Скриншоты/") + name, pngOf(width, height));
    }
    static QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }

    QString status() const { return controller->message->text(); }

    // Selects a row as the user does and waits until the read has finished.
    void open(int row) {
        controller->table->setCurrentRow(row);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->reading; }, 5000));
    }

    // Ends the running capture as the overlay would after a grab: the temporary file holds the shot.
    void finishCapture(CaptureAction action, QSize size = {120, 80}) {
        ASSERT_TRUE(controller->captureSession);
        const QUrl file = controller->captureSession->file;
        tree.write(QDir(tree.path()).relativeFilePath(file.toLocalFile()),
                   pngOf(size.width(), size.height()));
        auto document = std::make_shared<ShotDocument>(file, TempTree::read(file.toLocalFile()));
        controller->captureSession->end(CaptureResult::success(document, action));
    }
    QUrl temporaryFile() const { return controller->captureSession->file; }
    QStringList saved() const { return QDir(folder).entryList({"*.png"}, QDir::Files, QDir::Name); }
};
