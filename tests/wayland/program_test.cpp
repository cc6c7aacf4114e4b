// The real program on the Wayland desktop: a capture asked for by URL shows the overlay on every output, a
// drag with the pointer and Return keep exactly what the output showed; the shortcut through a desktop portal
// that offers global shortcuts, and the status line's advice where none does.
#include "desktop.h"
#include "platform/user_defaults.h"
#include "storage/screenshot_storage.h"
#include "support/stop_process.h"
#include "support/wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace {

class ProgramOnDesktop : public ::testing::Test {
protected:
    QProcess program;
    // A bus of the test's own with a stand-in portal on it, for the tests that need one.
    QProcess privateBus, portal;
    QString ombrix;

    QString folder() const { return desktop()->home() + QStringLiteral("/Pictures/Скриншоты"); }
    QString instanceSocket() const {
        return desktop()->root() + QStringLiteral("/run/ombrix/ombrix.instance");
    }

    void SetUp() override {
        REQUIRE_DESKTOP();
        ombrix = desktop()->install(QStringLiteral(OMBRIX_PROGRAM));
        // The program's parts beside the command, where it looks for them.
        desktop()->install(QStringLiteral(OMBRIX_APP));
        desktop()->install(QStringLiteral(SCREENCAPTURE_TOOL));
        // The storage was chosen on an earlier start.
        ScreenshotStorage(std::make_shared<platform::UserDefaults>(
                              desktop()->home() + QStringLiteral("/.config/Ombrix/Ombrix.conf")))
            .selectLocal();
        QDir(folder()).removeRecursively();
        QFile::remove(instanceSocket());
        desktop()->handOver();
    }
    void TearDown() override {
        // The program before the bus it may be on.
        for (QProcess* p : {&program, &portal, &privateBus})
            stopProcess(*p);
    }

    static QProcessEnvironment onWayland(QProcessEnvironment extra = {}) {
        extra.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        extra.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        return extra;
    }
    // Starts the program and waits until it answers a second start.
    void launch(const QProcessEnvironment& extra = {}) {
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        desktop()->start(program, ombrix, {}, onWayland(extra));
        ASSERT_TRUE(program.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(instanceSocket()); }, 20000))
            << "the program did not start";
        QThread::msleep(1000); // the rest of the launch
    }
    // A second start, as the desktop's keyboard settings or a launcher would run it.
    bool secondStart(const QStringList& arguments, const QProcessEnvironment& extra = {}) {
        return desktop()->run(ombrix, arguments, nullptr, 20000, onWayland(extra));
    }

    // The outputs that a full-screen window of the program covers: the overlay's panels (a main window
    // tiled alone on an output covers it too, but is no overlay).
    QStringList coveredOutputs() const {
        QByteArray answer;
        if (!desktop()->swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree"), QStringLiteral("-r")},
                                &answer))
            return {};
        QStringList covered;
        const std::function<void(const QJsonObject&, QString)> visit = [&](const QJsonObject& node,
                                                                           QString output) {
            if (node.value(QStringLiteral("type")).toString() == QStringLiteral("output"))
                output = node.value(QStringLiteral("name")).toString();
            const QJsonObject r = node.value(QStringLiteral("rect")).toObject();
            const QRect rect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                             r.value(QStringLiteral("width")).toInt(),
                             r.value(QStringLiteral("height")).toInt());
            if (node.value(QStringLiteral("pid")).toInteger() == program.processId() &&
                node.value(QStringLiteral("visible")).toBool() &&
                node.value(QStringLiteral("fullscreen_mode")).toInt() == 1)
                for (const WaylandSession::Output& o : desktop()->outputs())
                    if (o.name == output && o.logical == rect)
                        covered << output;
            for (const QString& key : {QStringLiteral("nodes"), QStringLiteral("floating_nodes")})
                for (const QJsonValue child : node.value(key).toArray())
                    visit(child.toObject(), output);
        };
        visit(QJsonDocument::fromJson(answer).object(), {});
        covered.removeDuplicates();
        covered.sort();
        return covered;
    }
    QStringList allOutputs() const {
        QStringList names;
        for (const WaylandSession::Output& o : desktop()->outputs())
            names << o.name;
        names.sort();
        return names;
    }
    // Waits for the overlay on every output; how long after `since` it was seen there.
    // The outputs that do not show the overlay's dimming: the desktop's pixels at 60 %, sampled near the
    // corners, where no cursor or bar is.
    QStringList undimmed() const {
        QStringList names;
        for (const WaylandSession::Output& output : desktop()->outputs()) {
            const QImage seen = desktop()->grab(output);
            if (seen.size() != output.pattern.size()) {
                names << output.name;
                continue;
            }
            bool dimmed = true;
            const int w = seen.width(), h = seen.height();
            for (const QPoint p : {QPoint(4, 4), QPoint(w - 5, 4), QPoint(4, h - 5), QPoint(w - 5, h - 5)}) {
                const QRgb desk = output.pattern.pixel(p), got = seen.pixel(p);
                for (const auto& [shown, darker] :
                     {std::pair(qRed(desk), qRed(got)), std::pair(qGreen(desk), qGreen(got)),
                      std::pair(qBlue(desk), qBlue(got))})
                    dimmed = dimmed && std::abs(shown * 0.6 - darker) <= 3;
            }
            if (!dimmed)
                names << output.name;
        }
        return names;
    }
    // Waits until the overlay is up on every output: a full-screen window of the program mapped on each
    // (a window maps with its first frame), and with `drawn`, the dimmed desktop seen there. How long after
    // `since` that was, to the next 20 ms or so.
    ::testing::AssertionResult overlayShown(const QElapsedTimer& since, qint64* milliseconds = nullptr,
                                            bool drawn = false) const {
        QElapsedTimer waited;
        waited.start();
        while (coveredOutputs() != allOutputs() || (drawn && !undimmed().isEmpty())) {
            if (waited.elapsed() > 30000)
                return ::testing::AssertionFailure()
                       << "the overlay covers " << coveredOutputs().join(u',').toStdString()
                       << (drawn ? "; not dimmed: " + undimmed().join(u',').toStdString() : std::string());
            QThread::msleep(10);
        }
        if (milliseconds)
            *milliseconds = since.elapsed();
        return ::testing::AssertionSuccess();
    }
    bool overlayGone() const {
        return waitUntil([&] { return coveredOutputs().isEmpty(); }, 15000);
    }
    QStringList shots() const {
        return QDir(folder()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Time);
    }

    // Drags out `selection` (layout coordinates) and keeps it with Return; the shot saved, or a null image.
    QImage selectAndKeep(const QRect& selection) {
        const int before = int(shots().size());
        // A person looks at the overlay before aiming. (Whether it was drawn at once everywhere is a test of
        // its own: an output without the pointer can stay undimmed until the pointer comes to it.)
        QThread::msleep(1000);
        const QPoint from = selection.topLeft(),
                     to = selection.topLeft() + QPoint(selection.width(), selection.height());
        if (!desktop()->pointer({QStringLiteral("drag"), QString::number(from.x()), QString::number(from.y()),
                                 QString::number(to.x()), QString::number(to.y())}))
            return {};
        QThread::msleep(1000); // the shot is cut and the edit phase comes up
        if (!desktop()->keys({QStringLiteral("-k"), QStringLiteral("Return")}) ||
            !waitUntil([&] { return shots().size() > before; }, 15000))
            return {};
        QThread::msleep(300); // the file is complete once renamed into place; let its writer finish anyway
        return QImage(folder() + u'/' + shots().first()).convertToFormat(QImage::Format_RGB32);
    }
    // Whether a selection on this output can be exact: the portal's image is at the greatest scale.
    static bool exactOn(const WaylandSession::Output& output) {
        int greatest = 1;
        for (const WaylandSession::Output& o : desktop()->outputs())
            greatest = std::max(greatest, o.scale);
        return output.scale == greatest;
    }
};

TEST_F(ProgramOnDesktop, ASelectionOnEachOutputIsSavedAsTheOutputShowsIt) {
    ASSERT_NO_FATAL_FAILURE(launch());
    for (const WaylandSession::Output& output : desktop()->outputs()) {
        SCOPED_TRACE(output.name.toStdString());
        QElapsedTimer asked;
        asked.start();
        ASSERT_TRUE(secondStart({QStringLiteral("ombrix://capture")}));
        qint64 shown = 0;
        ASSERT_TRUE(overlayShown(asked, &shown));
        std::printf("overlay on every output %lld ms after the capture request (%s)\n",
                    static_cast<long long>(shown), qPrintable(output.name));
        // Not at the output's corner, and with odd sizes: any offset or rounding shows.
        const QRect selection(output.logical.topLeft() + QPoint(37, 29), QSize(151, 109));
        const QImage shot = selectAndKeep(selection);
        ASSERT_FALSE(shot.isNull()) << "no shot was saved";
        EXPECT_TRUE(showsPattern(shot, output, selection, exactOn(output)));
        EXPECT_TRUE(overlayGone());
    }
}

qint64 median(std::vector<qint64> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// How long the user waits for the overlay after asking (until the dimmed desktop is on every output), beside
// how long the desktop's portal alone takes for its picture, measured in turns in the same run: the program's
// own share is the difference.
TEST_F(ProgramOnDesktop, TheOverlayIsTimedBesideThePortalsPicture) {
    ASSERT_NO_FATAL_FAILURE(launch());
    std::vector<qint64> overlay, picture;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer asked;
        asked.start();
        ASSERT_TRUE(secondStart({QStringLiteral("ombrix://capture")}));
        qint64 shown = 0;
        ASSERT_TRUE(overlayShown(asked, &shown, true));
        overlay.push_back(shown);
        ASSERT_TRUE(desktop()->keys({QStringLiteral("-k"), QStringLiteral("Escape")}));
        ASSERT_TRUE(overlayGone());
        qint64 taken = 0;
        ASSERT_FALSE(desktop()->portalScreenshot(&taken).isNull());
        picture.push_back(taken);
    }
    const auto list = [](const std::vector<qint64>& values) {
        QStringList texts;
        for (qint64 v : values)
            texts << QString::number(v);
        return texts.join(u' ').toStdString();
    };
    std::printf(
        "capture request to overlay on every output: median %lld ms (%s); the portal's picture alone: "
        "median %lld ms (%s); ratio %.2f\n",
        static_cast<long long>(median(overlay)), list(overlay).c_str(),
        static_cast<long long>(median(picture)), list(picture).c_str(),
        double(median(overlay)) / double(std::max<qint64>(1, median(picture))));
}

// Every capture dims the desktop on every output as soon as it comes up, the first of a run and the ones
// after.
TEST_F(ProgramOnDesktop, EveryCaptureDimsEveryOutput) {
    ASSERT_NO_FATAL_FAILURE(launch());
    const WaylandSession::Output& first = desktop()->outputs().front();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        QElapsedTimer asked;
        asked.start();
        ASSERT_TRUE(secondStart({QStringLiteral("ombrix://capture")}));
        qint64 shown = 0;
        EXPECT_TRUE(overlayShown(asked, &shown, true));
        if (shown)
            std::printf("capture %d: the dimmed desktop on every output %lld ms after the request\n", round,
                        static_cast<long long>(shown));
        // The first shot kept, as a user does; the overlay of the second is only looked at.
        if (round == 1)
            ASSERT_FALSE(
                selectAndKeep(QRect(first.logical.topLeft() + QPoint(50, 40), QSize(120, 90))).isNull());
        else
            ASSERT_TRUE(desktop()->keys({QStringLiteral("-k"), QStringLiteral("Escape")}));
        ASSERT_TRUE(overlayGone());
    }
}

TEST_F(ProgramOnDesktop, WithoutGlobalShortcutsTheStatusLineSaysHowToBindTheCapture) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(secondStart({})); // shows the main window with its status line
    const QString reader = desktop()->install(QStringLiteral(STATUS_TEXT_SCRIPT));
    QByteArray seen;
    EXPECT_TRUE(desktop()->run(reader,
                               {QStringLiteral("Горячая клавиша недоступна в этом сеансе. Назначьте команду "
                                               "«ombrix ombrix://capture» в настройках клавиатуры.")},
                               &seen, 40000))
        << seen.toStdString();
    // The capture is still there to be asked for.
    QElapsedTimer asked;
    asked.start();
    ASSERT_TRUE(secondStart({QStringLiteral("ombrix://capture")}));
    EXPECT_TRUE(overlayShown(asked));
    EXPECT_TRUE(desktop()->keys({QStringLiteral("-k"), QStringLiteral("Escape")}));
    EXPECT_TRUE(overlayGone());
}

// A desktop whose portal offers global shortcuts, stood in for by our own portal on a bus of the test's: the
// program binds the capture there, and the shortcut's activation opens the overlay.
TEST_F(ProgramOnDesktop, TheShortcutBoundThroughThePortalOpensTheOverlay) {
    // The stand-in answers screenshots with the desktop as the real portal shows it.
    const QImage whole = desktop()->portalScreenshot();
    ASSERT_FALSE(whole.isNull());
    const QString picture = desktop()->root() + QStringLiteral("/desktop.png");
    ASSERT_TRUE(whole.save(picture));
    const QString portalProgram = desktop()->install(QStringLiteral(OMBRIX_TEST_PORTAL));
    desktop()->handOver();

    const QString address =
        QStringLiteral("unix:path=") + desktop()->root() + QStringLiteral("/run/shortcuts-bus");
    desktop()->start(privateBus, QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--address=") + address,
                      QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                      QStringLiteral("--print-address=1")});
    ASSERT_TRUE(waitUntil(
        [&] {
            privateBus.waitForReadyRead(50);
            return privateBus.canReadLine();
        },
        10000));
    QProcessEnvironment onPrivateBus;
    onPrivateBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    QByteArray said;
    const auto portalSays = [&](const QByteArray& start) {
        return waitUntil(
            [&] {
                portal.waitForReadyRead(50);
                said += portal.readAll();
                for (const QByteArray& line : said.split('\n'))
                    if (line.startsWith(start))
                        return true;
                return false;
            },
            20000);
    };
    desktop()->start(portal, portalProgram, {QStringLiteral("--screenshot"), picture}, onPrivateBus);
    ASSERT_TRUE(portalSays("ready")) << said.toStdString();

    ASSERT_NO_FATAL_FAILURE(launch(onPrivateBus));
    ASSERT_TRUE(portalSays("BindShortcuts ")) << said.toStdString();
    // "BindShortcuts <id>=<preferred trigger> ..."
    QByteArray bound;
    for (const QByteArray& line : said.split('\n'))
        if (line.startsWith("BindShortcuts "))
            bound = line.mid(14);
    const QString id = QString::fromUtf8(bound.left(bound.indexOf('=')));
    EXPECT_TRUE(bound.endsWith("=CTRL+SHIFT+2")) << bound.toStdString();

    QElapsedTimer pressed;
    pressed.start();
    ASSERT_TRUE(desktop()->run(
        QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--type=method_call"),
         QStringLiteral("--dest=org.freedesktop.portal.Desktop"), QStringLiteral("/org/ombrix/TestPortal"),
         QStringLiteral("org.ombrix.TestPortal.Activate"), QStringLiteral("string:") + id},
        nullptr, 10000, onPrivateBus));
    qint64 shown = 0;
    ASSERT_TRUE(overlayShown(pressed, &shown));
    std::printf("overlay on every output %lld ms after the shortcut's activation\n",
                static_cast<long long>(shown));
    const WaylandSession::Output& output = desktop()->outputs().back();
    const QRect selection(output.logical.topLeft() + QPoint(11, 17), QSize(99, 77));
    const QImage shot = selectAndKeep(selection);
    ASSERT_FALSE(shot.isNull()) << "no shot was saved";
    EXPECT_TRUE(showsPattern(shot, output, selection, exactOn(output)));
}

} // namespace
