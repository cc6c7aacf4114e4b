// The whole desktop flow against a real ombrix-server: the installed program (not a test build) pointed at
// the server through its settings, a capture published from the quick preview, the pairing confirmed in
// headless Chromium opened as the user's default browser, the link on the X clipboard and the link giving
// back the saved shot.
#include "ombrix_server.h"
#include "platform/user_defaults.h"
#include "storage/screenshot_storage.h"
#include "support/stop_process.h"
#include "support/wait_until.h"
#include "support/x_server.h"
#include "web_client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The function returns void because ASSERT macros need that, and a failure leaves this helper
// while the calling test carries on. The file is closed on return, so its bytes are on disk before
// anything reads or runs it.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(DesktopAgainstServer, PublishesACaptureAndTheLinkOpensTheImage) {
    const QByteArray bus = qgetenv("OMBRIX_TEST_BUS");
    ASSERT_FALSE(bus.isEmpty()) << "run through keyring_session.sh, as ctest does";
    QTemporaryDir folder;
    TestAuthority authority;
    const QString database = folder.path() + QStringLiteral("/ombrix.sqlite");
    const QString password = QStringLiteral("desktop-password-1");
    ASSERT_TRUE(OmbrixServer::addUser(database, QString::fromStdString(ownerName), password));
    OmbrixServer server(authority, {database, folder.path()});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    const QString ca = folder.path() + QStringLiteral("/ca.pem");
    write(ca, authority.pem());

    // The user's settings point the program at the server; the user's default browser for https is the
    // script that signs in and confirms in headless Chromium.
    platform::UserDefaults defaults;
    // Both settings are stored before the program starts: the server has a free port that differs
    // from run to run, and its certificate comes from an authority that exists just for this test.
    defaults.setObject(server.url().toString(), QStringLiteral("OmbrixServiceURL"));
    defaults.setObject(ca, QStringLiteral("OmbrixCertificateAuthorityFile"));
    // The saved PNG is later looked for in a folder under the home directory, so the storage has
    // to be the local one.
    ScreenshotStorage(std::make_shared<platform::UserDefaults>()).selectLocal();
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    const QString opened = folder.path() + QStringLiteral("/confirmation.json");
    const QString browser = folder.path() + QStringLiteral("/browser.sh");
    // "$1" is the address the desktop hands over, and the script's output with its errors lands in
    // `opened` for the failure message below. The multi-argument arg() fills the four places in
    // one pass. The values stand unquoted in the shell line, so they must hold no spaces or shell
    // characters.
    write(browser,
          QStringLiteral("#!/bin/sh\nexec /usr/bin/python3 %1 confirm \"$1\" %2 %3 > %4 2>&1\n")
              .arg(QStringLiteral(BROWSER_SCRIPT), QString::fromStdString(ownerName), password, opened)
              .toUtf8());
    // The owner's execute bit is needed because the desktop entry below starts this file directly.
    QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // arg() replaces %1 and leaves %u alone, since it is no numbered place. The desktop entry
    // needs %u itself: it is where the opened address is put.
    write(data + QStringLiteral("/applications/ombrix-test-browser.desktop"),
          QStringLiteral("[Desktop Entry]\nType=Application\nName=Test browser\nExec=%1 %u\n"
                         "MimeType=x-scheme-handler/https;\n")
              .arg(browser)
              .toUtf8());
    // The name here has to match the file name of the desktop entry written above, or https links
    // would not reach the test's script.
    write(config + QStringLiteral("/mimeapps.list"),
          "[Default Applications]\nx-scheme-handler/https=ombrix-test-browser.desktop\n");

    XServer x(1600, 900);
    ASSERT_TRUE(x.isRunning());
    QProcess windowManager;
    ASSERT_TRUE(x.startWindowManager(windowManager));
    // The program gets the display of the test's X server plus the session bus of the surrounding
    // test run.
    QProcessEnvironment environment = x.environment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(bus));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(OMBRIX_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    // Gives a tool's standard output, or nothing when it exits with an error, so the polling below
    // simply tries again.
    const auto run = [&](const QString& client, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(x.environment());
        process.start(client, arguments);
        process.waitForFinished(20000);
        return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
    };
    // A shortcut pressed before the program listens for it would be lost, hence the pause.
    QThread::msleep(1500); // launch

    // The block covers 200 to 400 across and 100 to 250 down. The drag below goes from (220, 120)
    // to (380, 230) and so stays inside it, selecting one plain colour.
    x.paint(200, 100, 200, 150, 0x3366cc);
    ASSERT_TRUE(x.run(QStringLiteral("xdotool"), {"key", "ctrl+shift+2"}));
    QThread::msleep(1500); // the overlay comes up
    // The stop at (300, 180) gives the overlay a movement with the button held before the final
    // corner, as a real drag does.
    ASSERT_TRUE(x.run(QStringLiteral("xdotool"), {"mousemove", "220", "120", "mousedown", "1", "mousemove",
                                                  "300", "180", "mousemove", "380", "230", "mouseup", "1"}));
    QThread::msleep(1000); // the grab and the edit phase
    // Return saves the shot, which the quick preview then shows.
    ASSERT_TRUE(x.run(QStringLiteral("xdotool"), {"key", "Return"}));
    // The wait is for exactly one PNG, so this folder must hold none when the test starts.
    const QString shots = QDir::homePath() + QStringLiteral("/Pictures/Скриншоты");
    ASSERT_TRUE(waitUntil([&] { return QDir(shots).entryList({"*.png"}, QDir::Files).size() == 1; }, 15000));
    QFile saved(shots + u'/' + QDir(shots).entryList({"*.png"}, QDir::Files)[0]);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Kept for the comparison at the end, where the link has to return these same bytes.
    const QByteArray png = saved.readAll();

    // "Ссылка" in the middle of the quick preview's button row.
    QByteArray panel;
    // xdotool prints one window id per line. A line break left after trimming means several
    // matches, and the wait goes on until a single window remains.
    ASSERT_TRUE(waitUntil(
        [&] {
            panel = run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "Миниатюра Ombrix"})
                        .trimmed();
            return !panel.isEmpty() && !panel.contains('\n');
        },
        10000));
    const QString geometry =
        QString::fromLatin1(run(QStringLiteral("xwininfo"), {"-id", QString::fromLatin1(panel)}));
    // Picks the number after a label in xwininfo's text: "Height: 240" gives 240. A label that is
    // not found gives 0, since an empty capture converts to 0.
    const auto value = [&](const char* key) {
        return QRegularExpression(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(key)))
            .match(geometry)
            .captured(1)
            .toInt();
    };
    // The offsets add up to 54 pixels above the window's lower edge, so a height of 240 puts the
    // click 186 below the top. Across, it lands 157 from the left edge. Both depend on the
    // preview's layout and have to follow it when it changes.
    const int rowMiddle = value("Height") - 7 - 29 - 6 - 12;
    ASSERT_TRUE(x.run(QStringLiteral("xdotool"),
                      {"mousemove", QString::number(value("Absolute upper-left X") + 314 / 2),
                       QString::number(value("Absolute upper-left Y") + rowMiddle), "click", "1"}));

    // Only a link on this server's port with a 16-character id counts, so older clipboard text
    // does not end the wait.
    const QRegularExpression accepted(
        QStringLiteral("^https://127\\.0\\.0\\.1:%1/_[A-Za-z0-9_-]{16}$").arg(server.port()));
    QString link;
    // EXPECT rather than ASSERT, so that a timeout still reaches the two stopProcess calls; the
    // ASSERT after them ends the test. Two minutes leave room for Chromium to start, sign in and
    // confirm. The message, with the browser script's output, is built only on failure.
    EXPECT_TRUE(waitUntil(
        [&] {
            link = QString::fromUtf8(
                run(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "UTF8_STRING", "-o"}));
            return accepted.match(link).hasMatch();
        },
        120000))
        << "clipboard: " << link.toStdString() << "\nbrowser: " << [&] {
               QFile seen(opened);
               seen.open(QIODevice::ReadOnly);
               return seen.readAll().toStdString();
           }();
    stopProcess(program);
    stopProcess(windowManager);
    ASSERT_TRUE(accepted.match(link).hasMatch());

    // The link gives the saved shot back, byte for byte, and a browser page showing it.
    httplib::SSLClient reader("127.0.0.1", server.port());
    // The server's certificate is signed by the test's own authority, which the system's trust
    // store does not know.
    reader.set_ca_cert_path(ca.toUtf8().constData());
    const std::string path = QUrl(link).path().toStdString();
    // The same path answers in two ways: a request without an Accept header gets the PNG itself,
    // one that accepts text/html gets a page around it.
    const httplib::Result image = reader.Get(path.c_str());
    ASSERT_TRUE(image);
    EXPECT_EQ(QByteArray::fromStdString(image->body), png);
    const httplib::Result page = reader.Get(path.c_str(), {{"Accept", "text/html"}});
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<img src=\"" + path + "\""), std::string::npos);
}

} // namespace
