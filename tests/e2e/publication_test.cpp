// The real program under Xvfb, publishing to the test service over HTTPS: a capture, "Ссылка" in the
// preview, the pairing confirmed on the service as the browser page would, and the link on the X clipboard;
// then "Изображение" puts the PNG there. The credential is kept in the Secret Service of the test's session.
#include "build_config.h"
#include "platform/png_codec.h"
#include "platform/user_defaults.h"
#include "storage/screenshot_storage.h"
#include "support/publication_service.h"
#include "support/stop_process.h"
#include "support/test_authority.h"
#include "support/wait_until.h"
#include "support/x_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

namespace {

class PublicationProgramTest : public ::testing::Test {
protected:
    XServer x{1600, 900};
    TestAuthority authority;
    PublicationService service{authority, buildconfig::shortLinkHost};
    QString serviceFolder = QStringLiteral(OMBRIX_TEST_SERVICE_DIR);
    QProcess windowManager;
    QProcess program;
    QString folder = QDir::homePath() + QStringLiteral("/Pictures/Скриншоты");

    void SetUp() override {
        ASSERT_TRUE(x.isRunning()) << "Xvfb did not start";
        const QByteArray bus = qgetenv("OMBRIX_TEST_BUS");
        ASSERT_FALSE(bus.isEmpty()) << "run through keyring_session.sh, as ctest does";

        // Where the program's test build finds the service.
        QDir(serviceFolder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(serviceFolder));
        write(QStringLiteral("service.url"), service.url().toEncoded());
        write(QStringLiteral("ca.pem"), authority.pem());

        ScreenshotStorage(std::make_shared<platform::UserDefaults>()).selectLocal();
        ASSERT_TRUE(x.startWindowManager(windowManager));
        QProcessEnvironment environment = x.environment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(bus));
        QDir().mkpath(QDir::homePath() + QStringLiteral("/tmp"));
        environment.insert(QStringLiteral("TMPDIR"), QDir::homePath() + QStringLiteral("/tmp"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    void TearDown() override {
        stopProcess(program);
        stopProcess(windowManager);
        QDir(serviceFolder).removeRecursively();
    }

    void write(const QString& name, const QByteArray& bytes) const {
        QFile file(serviceFolder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // An X client's standard output; empty when it fails.
    QByteArray output(const QString& client, const QStringList& arguments) const {
        QProcess process;
        process.setProcessEnvironment(x.environment());
        process.start(client, arguments);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            return {};
        return process.readAllStandardOutput();
    }
    QByteArray clipboard(const QString& type) const {
        return output(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", type, "-o"});
    }
    bool xdotool(const QStringList& arguments) { return x.run(QStringLiteral("xdotool"), arguments); }

    // Saves what the screen shows when the test is asked to, for a person to look at.
    void look(const QString& name) {
        const QString into = qEnvironmentVariable("OMBRIX_LOOK_DIR");
        if (!into.isEmpty())
            x.run(QStringLiteral("import"), {"-window", "root", into + u'/' + name});
    }

    QStringList shots() const { return QDir(folder).entryList({"*.png"}, QDir::Files); }

    // The preview panel's inner frame on the screen: x, y, width, height.
    std::optional<QRect> preview() const {
        const QList<QByteArray> ids =
            output(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "Миниатюра Ombrix"})
                .trimmed()
                .split('\n');
        if (ids.size() != 1 || ids[0].isEmpty())
            return std::nullopt;
        // xwininfo, not xdotool: the latter counts the window manager's title bar twice.
        const QString geometry =
            QString::fromLatin1(output(QStringLiteral("xwininfo"), {"-id", QString::fromLatin1(ids[0])}));
        const auto value = [&](const char* key) {
            return QRegularExpression(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(key)))
                .match(geometry)
                .captured(1)
                .toInt();
        };
        return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
                     value("Height"));
    }
    // Clicks a point of the preview's button row, `x` from the panel's left edge.
    bool clickPreviewRow(int fromLeft) {
        const std::optional<QRect> panel = preview();
        if (!panel)
            return false;
        // The row sits above the two status lines (29) with the layout's spacing (6) and bottom margin (7).
        const int rowMiddle = panel->height() - 7 - 29 - 6 - 12;
        return xdotool({"mousemove", QString::number(panel->x() + fromLeft),
                        QString::number(panel->y() + rowMiddle), "click", "1"});
    }
};

TEST_F(PublicationProgramTest, LinkFromThePreviewReachesTheClipboardAndThenTheImage) {
    x.paint(200, 100, 200, 150, 0x3366cc);
    program.start(QStringLiteral(OMBRIX_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    QThread::msleep(1500); // launch

    ASSERT_TRUE(xdotool({"key", "ctrl+shift+2"}));
    QThread::msleep(1500); // the overlay comes up
    ASSERT_TRUE(xdotool({"mousemove", "220", "120", "mousedown", "1", "mousemove", "300", "180", "mousemove",
                         "380", "230", "mouseup", "1"}));
    QThread::msleep(1000); // the grab and the edit phase
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitUntil([&] { return shots().size() == 1; }, 10000));
    QFile saved(folder + u'/' + shots()[0]);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray png = saved.readAll();
    ASSERT_TRUE(waitUntil([&] { return preview().has_value(); }, 5000)) << "the preview shows the new shot";
    look(QStringLiteral("preview-with-shot.png"));

    // "Ссылка" sits in the middle of the row.
    ASSERT_TRUE(clickPreviewRow(314 / 2));
    QString code;
    ASSERT_TRUE(waitUntil(
        [&] {
            QFile opened(serviceFolder + QStringLiteral("/browser.txt"));
            if (!opened.open(QIODevice::ReadOnly))
                return false;
            code = QUrl::fromEncoded(opened.readAll().trimmed()).fragment();
            return !code.isEmpty();
        },
        10000))
        << "the pairing page is opened";
    look(QStringLiteral("preview-pairing.png"));
    ASSERT_TRUE(service.confirm(code.toStdString()));

    const QRegularExpression accepted(
        QStringLiteral("^https://%1/_[A-Za-z0-9_-]{16}$")
            .arg(QRegularExpression::escape(QString::fromUtf8(buildconfig::shortLinkHost))));
    QString link;
    ASSERT_TRUE(waitUntil(
        [&] {
            link = QString::fromUtf8(clipboard(QStringLiteral("UTF8_STRING")));
            return accepted.match(link).hasMatch();
        },
        20000))
        << "clipboard: " << link.toStdString();
    look(QStringLiteral("preview-link-copied.png"));
    const auto uploads = service.requests("POST", "/native/shots");
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(QByteArray::fromStdString(uploads[0].body), png) << "the saved shot is what was published";
    EXPECT_EQ(uploads[0].contentType, "image/png");

    // The credential was kept in the keyring: a second publication needs no pairing.
    ASSERT_TRUE(clickPreviewRow(314 / 2));
    const QString first = link;
    ASSERT_TRUE(waitUntil(
        [&] {
            link = QString::fromUtf8(clipboard(QStringLiteral("UTF8_STRING")));
            return link != first && accepted.match(link).hasMatch();
        },
        10000))
        << "clipboard: " << link.toStdString();
    QFile opened(serviceFolder + QStringLiteral("/browser.txt"));
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll().count('\n'), 1) << "the browser was opened once";
    EXPECT_EQ(service.requests("POST", "/native/pair").size(), 1u);

    // "Изображение" sits at the row's leading edge.
    ASSERT_TRUE(clickPreviewRow(40));
    QByteArray copied;
    ASSERT_TRUE(waitUntil(
        [&] {
            copied = clipboard(QStringLiteral("image/png"));
            return !copied.isEmpty();
        },
        10000));
    EXPECT_EQ(copied, png);
    const QByteArray targets = clipboard(QStringLiteral("TARGETS"));
    EXPECT_TRUE(targets.contains("image/tiff")) << targets.toStdString();
    EXPECT_EQ(program.state(), QProcess::Running);
}

} // namespace
