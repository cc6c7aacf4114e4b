/*
 * Builds a private sway desktop out of child processes and drives it through command-line clients.
 * The constructor makes a temporary folder and calls startSession, which writes the configuration
 * and then starts the bus, the compositor and, on request, PipeWire and the portals, waiting for
 * signs of life before going on. Long-lived helpers go through startDaemon and short ones through
 * run; both build on start, which adds the shared environment and the change to the session's
 * user. A step that fails leaves its reason in `failure` and ends the start-up. The destructor
 * stops the processes, then removes the folder.
 */
#include "wayland_session.h"

#include "wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Full paths, because /usr/libexec is not on the PATH that the session gets. The log files are
// named after the last part.
const QString portalFrontend = QStringLiteral("/usr/libexec/xdg-desktop-portal");
const QString portalWlr = QStringLiteral("/usr/libexec/xdg-desktop-portal-wlr");
const QString portalGtk = QStringLiteral("/usr/libexec/xdg-desktop-portal-gtk");

// Squares of 16 device pixels, each of its own colour, and a blue channel of the output's own: any shift,
// scaling or mix-up of outputs changes pixels.
QImage patternFor(QSize pixels, int index) {
    QImage image(pixels, QImage::Format_RGB32);
    // Output 0 gets blue 40, output 1 gets 120, output 2 gets 200 and output 3 gets 24, as 280
    // wraps at 256. The values repeat after 16 outputs.
    const int blue = (40 + 80 * index) & 0xff;
    for (int y = 0; y < pixels.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // The integer division comes first, so 16 neighbouring pixels share a value: x from 16 to
        // 31 gives red 37, and x from 112 to 127 gives 259, which wraps to 3. Both factors are
        // odd, so a channel's sequence repeats after 256 squares, or 4096 pixels.
        for (int x = 0; x < pixels.width(); ++x)
            line[x] = qRgb((x / 16 * 37) & 0xff, (y / 16 * 53) & 0xff, blue);
    }
    return image;
}

QString quoted(const QString& path) {
    return u'"' + path + u'"';
}

// Asks politely first and kills after 3 seconds, so a stubborn process can hold up the caller for
// about 6. A process that was never started returns at once, which lets the destructor call this
// after a start-up that broke off early.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

QString WaylandSession::missingTool() {
    QStringList tools{QStringLiteral("sway"),        QStringLiteral("swaymsg"),  QStringLiteral("swaybg"),
                      QStringLiteral("grim"),        QStringLiteral("wtype"),    QStringLiteral("pipewire"),
                      QStringLiteral("dbus-daemon"), QStringLiteral("dbus-send")};
    // Only a root run changes user and mount namespace, so only there are these needed; the test
    // is the one that sets asNobody.
    if (::geteuid() == 0)
        tools << QStringLiteral("setpriv") << QStringLiteral("nsenter") << QStringLiteral("unshare");
    for (const QString& tool : tools)
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return tool;
    // Required even when the caller means to construct the session without portals, since this
    // check is not told.
    for (const QString& daemon : {portalFrontend, portalWlr, portalGtk})
        if (!QFileInfo(daemon).isExecutable())
            return daemon;
    return {};
}

WaylandSession::WaylandSession(const std::vector<OutputPlan>& outputs, bool portals) {
    // Not under /tmp: the private /tmp mounted for a root run would hide the folder from the
    // session's own processes. mkdtemp writes the final name over the X's in this buffer.
    QByteArray pattern = QByteArrayLiteral("/var/tmp/ombrix-wayland-XXXXXX");
    if (!::mkdtemp(pattern.data())) {
        failure = QStringLiteral("no temporary folder");
        return;
    }
    folder = QString::fromLocal8Bit(pattern);
    asNobody = ::geteuid() == 0;
    // startSession normally leaves a precise reason; this one fills in where a step returned false
    // without any. isRunning() looks at nothing but the text, so a failure must not leave it
    // empty.
    if (!startSession(outputs, portals) && failure.isEmpty())
        failure = QStringLiteral("the session did not start");
}

// Runs in the reverse order of the start: clients before the compositor, and the bus last because
// the others talk through it. The folder goes after them, when its sockets and logs are no longer
// in use.
WaylandSession::~WaylandSession() {
    stop(mouse);
    for (auto it = daemons.rbegin(); it != daemons.rend(); ++it)
        stop(**it);
    stop(bus);
    // The folder's name is empty when mkdtemp failed, and QDir takes an empty path for the current
    // directory, which would then be deleted.
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
}

// Starts from a null rectangle, which a union ignores. Outputs of 800x600 at (0,0) and 400x300 at
// (800,0) give 1200x600 at (0,0); without outputs the result stays null.
QRect WaylandSession::layout() const {
    QRect box;
    for (const Output& output : screens)
        box |= output.logical;
    return box;
}

// Creates the parent folders first, so callers can name paths in folders that do not exist yet. An
// existing file is replaced, and a short write counts as failure.
bool WaylandSession::writeFile(const QString& path, const QByteArray& contents) const {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QString WaylandSession::install(const QString& program) {
    const QString copy = folder + QStringLiteral("/bin/") + QFileInfo(program).fileName();
    QDir().mkpath(folder + QStringLiteral("/bin"));
    // QFile::copy refuses to overwrite, so an earlier copy has to go first. Two programs with the
    // same file name therefore replace one another.
    QFile::remove(copy);
    if (!QFile::copy(program, copy))
        return {};
    // Mode 0755: the copy may belong to root while the session runs as `nobody`, who then needs
    // the rights for others to read and execute it.
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther);
    return copy;
}

// Does nothing unless the test runs as root, as the files then already belong to the session's
// user. Files written by the test later stay root's until this is called again.
void WaylandSession::handOver() const {
    if (!asNobody)
        return;
    QProcess chown;
    chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:"), folder});
    chown.waitForFinished(10000);
}

// Puts the prefixes in front of a command, as in nsenter -t 1234 -m -- setpriv ... -- grim. The
// order matters: entering the bus's mount namespace takes root's rights, which setpriv gives up.
// With `isolated` set, the bus must be running already, as its process id names the namespace.
QStringList WaylandSession::wrap(const QString& program, const QStringList& arguments) const {
    QStringList line;
    if (isolated)
        line << QStringLiteral("nsenter") << QStringLiteral("-t") << QString::number(bus.processId())
             << QStringLiteral("-m") << QStringLiteral("--");
    if (asNobody)
        line << QStringLiteral("setpriv") << QStringLiteral("--reuid=nobody")
             << QStringLiteral("--regid=nogroup") << QStringLiteral("--clear-groups") << QStringLiteral("--");
    return line << program << arguments;
}

// Returns without waiting. The environment is `session` and not the test's own, and a variable in
// `extra` wins over one of the same name there.
void WaylandSession::start(QProcess& process, const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& extra) const {
    QProcessEnvironment environment = session;
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    const QStringList line = wrap(program, arguments);
    process.start(line.first(), line.mid(1));
}

// A program that cannot be started, runs past the timeout, crashes or exits with another code
// gives false. On a timeout it is killed and `output` stays untouched; after a plain non-zero exit
// `output` still holds what was printed.
bool WaylandSession::run(const QString& program, const QStringList& arguments, QByteArray* output,
                         int timeoutMs, const QProcessEnvironment& extra) const {
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!output)
        client.setStandardOutputFile(QProcess::nullDevice());
    start(client, program, arguments, extra);
    if (!client.waitForFinished(timeoutMs)) {
        client.kill();
        client.waitForFinished();
        return false;
    }
    if (output)
        *output = client.readAllStandardOutput();
    return client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

// Finds the file by the same rule as startDaemon, the program's base name plus .log, and returns
// its last 2000 bytes, or nothing when there is no such file.
QString WaylandSession::logOf(const QString& program) const {
    QFile log(folder + QStringLiteral("/log/") + QFileInfo(program).fileName() + QStringLiteral(".log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = log.readAll();
    return QString::fromUtf8(text.right(2000));
}

// Errors and output share one log, so logOf can quote both. True means just that the process was
// launched, and with a prefix that is nsenter or setpriv, so callers wait for a socket or a bus
// name before they rely on the daemon.
bool WaylandSession::startDaemon(const QString& program, const QStringList& arguments,
                                 const QProcessEnvironment& extra) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(folder + QStringLiteral("/log/") + QFileInfo(program).fileName() +
                                   QStringLiteral(".log"));
    start(*process, program, arguments, extra);
    const bool started = process->waitForStarted(5000);
    // Stored before the result is looked at: the list owns the process from here on, and the
    // destructor stops it in its turn.
    daemons.push_back(std::move(process));
    if (!started)
        failure = program + QStringLiteral(" did not start");
    return started;
}

// The steps depend on one another: files before the hand-over, the hand-over before the first
// process, the bus before whatever wrap sends into its namespace, and sway's sockets before any
// client. A false return ends the start-up, and what is already running is left to the destructor.
bool WaylandSession::startSession(const std::vector<OutputPlan>& plans, bool portals) {
    const QString runtime = folder + QStringLiteral("/run");
    const QString config = home() + QStringLiteral("/.config");
    QDir().mkpath(runtime);
    QDir().mkpath(folder + QStringLiteral("/log"));
    // XDG_RUNTIME_DIR has to be closed to everyone but its owner; programs that check it may
    // reject it otherwise.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Outputs past the first are made at run time; the configuration gives every one its mode, place, scale
    // and background as it appears.
    QByteArray sway = "xwayland disable\ndefault_border none\ndefault_floating_border none\n"
                      "focus_follows_mouse no\n";
    for (size_t i = 0; i < plans.size(); ++i) {
        const OutputPlan& plan = plans[i];
        // Names count from 1, in the order in which sway creates headless outputs. A plan of
        // 1600x1200 pixels at scale 2 and position (800,0) becomes a logical rectangle of 800x600
        // at (800,0), while the pattern keeps the full 1600x1200.
        Output output{QStringLiteral("HEADLESS-%1").arg(i + 1),
                      QRect(plan.position, plan.pixels / plan.scale), plan.scale,
                      patternFor(plan.pixels, int(i))};
        const QString image = folder + QStringLiteral("/patterns/") + output.name + QStringLiteral(".png");
        QDir().mkpath(QFileInfo(image).path());
        if (!output.pattern.save(image)) {
            failure = QStringLiteral("cannot write the patterns");
            return false;
        }
        // The second plan above becomes: output HEADLESS-2 mode 1600x1200 position 800 0 scale 2
        // bg "..." stretch. The image has the mode's exact size, so stretching leaves its pixels
        // as they are.
        sway += QStringLiteral("output %1 mode %2x%3 position %4 %5 scale %6 bg %7 stretch\n")
                    .arg(output.name)
                    .arg(plan.pixels.width())
                    .arg(plan.pixels.height())
                    .arg(plan.position.x())
                    .arg(plan.position.y())
                    .arg(plan.scale)
                    .arg(quoted(image))
                    .toUtf8();
        screens.push_back(output);
    }
    // A bus that starts nothing on demand but the permission store: every other service is ours to start.
    QByteArray busConfig =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n"
        "<type>session</type>\n<listen>unix:path=" +
        runtime.toUtf8() + "/bus</listen>\n<auth>EXTERNAL</auth>\n<servicedir>" + folder.toUtf8() +
        "/services</servicedir>\n<policy context=\"default\"><allow send_destination=\"*\" "
        "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n"
        "</busconfig>\n";
    // Newer portal frontends pick backends from this file; older ones by the desktop's name in theirs.
    const QByteArray portalsConf = "[preferred]\ndefault=gtk\norg.freedesktop.impl.portal.Screenshot=wlr\n"
                                   "org.freedesktop.impl.portal.ScreenCast=wlr\n";
    bool written = writeFile(config + QStringLiteral("/sway/config"), sway) &&
                   writeFile(folder + QStringLiteral("/bus.conf"), busConfig) &&
                   writeFile(config + QStringLiteral("/xdg-desktop-portal/portals.conf"), portalsConf);
    // Started on demand as on any desktop: the portal's permission store, and the accessibility bus a screen
    // reader (or a test) asks for.
    for (const QString& name :
         {QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("org.a11y.Bus")}) {
        QFile service(QStringLiteral("/usr/share/dbus-1/services/") + name + QStringLiteral(".service"));
        // A machine without one of these service files goes on without that service; a file that
        // is there but cannot be copied fails the session.
        if (service.open(QIODevice::ReadOnly))
            written = written &&
                      writeFile(folder + QStringLiteral("/services/") + name + QStringLiteral(".service"),
                                service.readAll());
    }
    if (!written) {
        failure = QStringLiteral("cannot write the session's configuration");
        return false;
    }
    pointerClient = install(QStringLiteral(OMBRIX_TEST_POINTER));
    probe = install(QStringLiteral(OMBRIX_PORTAL_PROBE));
    // Comes after the files and both installed programs are in place and before the first process,
    // because sway and the bus must create their sockets in folders that root has made.
    handOver();

    // Built up from nothing, so that the DISPLAY, WAYLAND_DISPLAY or bus address of the desktop
    // the test was started from does not leak in. The compositor's two variables follow once it is
    // up.
    session.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    session.insert(QStringLiteral("HOME"), home());
    session.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    session.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    session.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    session.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/.local/share"));
    session.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
    session.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
    session.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    session.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus"));

    // The bus, as the session's user; as root also in a mount namespace whose /tmp is a fresh one, which
    // every later process joins.
    const QStringList daemon{QStringLiteral("dbus-daemon"),
                             QStringLiteral("--config-file=") + folder + QStringLiteral("/bus.conf"),
                             QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                             QStringLiteral("--print-address=1")};
    // Tries out a mount namespace first, as containers may forbid one even to root. If that fails,
    // `isolated` stays false and the session shares the machine's /tmp.
    if (asNobody) {
        QProcess probeNamespace;
        probeNamespace.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")});
        isolated = probeNamespace.waitForFinished(5000) && probeNamespace.exitCode() == 0;
    }
    // The bus cannot go through start: wrap would tell it to enter the namespace of the bus, which
    // is not running yet. Its command line is put together by hand instead.
    bus.setProcessEnvironment(session);
    bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList line = asNobody ? QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                                              QStringLiteral("--regid=nogroup"),
                                              QStringLiteral("--clear-groups"), QStringLiteral("--")} +
                                      daemon
                                : daemon;
    // The shell mounts the new /tmp while it is still root, then exec replaces it with setpriv and
    // that with dbus-daemon, so bus.processId() stays valid for nsenter. The last `sh` fills $0,
    // which makes "$@" begin with the real command. Private propagation keeps the mount away from
    // the host.
    if (isolated)
        line = QStringList{QStringLiteral("unshare"),
                           QStringLiteral("--mount"),
                           QStringLiteral("--propagation"),
                           QStringLiteral("private"),
                           QStringLiteral("--"),
                           QStringLiteral("sh"),
                           QStringLiteral("-c"),
                           QStringLiteral(
                               "mount -t tmpfs -o mode=1777,size=512m ombrix-tmp /tmp && exec \"$@\""),
                           QStringLiteral("sh")} +
               line;
    bus.start(line.first(), line.mid(1));
    // It prints its address once it listens.
    const bool listening = bus.waitForStarted(5000) && waitUntil(
                                                           [&] {
                                                               // There is no event loop here, so this call is what
                                                               // reads the pipe. A complete line counts as the sign
                                                               // of life; its text is not used, since the address
                                                               // is fixed in the configuration.
                                                               bus.waitForReadyRead(50);
                                                               return bus.canReadLine();
                                                           },
                                                           10000);
    if (!listening) {
        failure = QStringLiteral("the session bus did not start");
        return false;
    }

    // No screen, input device or GPU is needed: outputs are virtual, the lack of input devices is
    // accepted and drawing is done in software. These go to sway as extras and stay out of
    // `session`.
    QProcessEnvironment compositor;
    compositor.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    compositor.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    compositor.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    if (!startDaemon(QStringLiteral("sway"), {QStringLiteral("-c"), config + QStringLiteral("/sway/config")},
                     compositor))
        return false;
    QString display, ipc;
    const bool up = waitUntil(
        [&] {
            // Sway picks both socket names itself, so they are found by pattern. QDir::System is
            // needed to list sockets. The display is kept as a bare name, which clients resolve
            // against XDG_RUNTIME_DIR, whereas SWAYSOCK takes a full path.
            const QDir dir(runtime);
            const QStringList sockets = dir.entryList({QStringLiteral("wayland-*")}, QDir::System);
            const QStringList ipcs = dir.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
            for (const QString& s : sockets)
                if (!s.endsWith(QStringLiteral(".lock")))
                    display = s;
            if (!ipcs.isEmpty())
                ipc = dir.filePath(ipcs.first());
            return !display.isEmpty() && !ipc.isEmpty();
        },
        10000);
    if (!up) {
        failure = QStringLiteral("sway did not start: ") + logOf(QStringLiteral("sway"));
        return false;
    }
    // From here on clients can reach the compositor; swaymsg, grim and wtype depend on these two.
    session.insert(QStringLiteral("WAYLAND_DISPLAY"), display);
    session.insert(QStringLiteral("SWAYSOCK"), ipc);
    // Starts at 1 because the headless backend comes up with one output already: three plans take
    // two calls.
    for (size_t i = 1; i < screens.size(); ++i)
        if (!swaymsg({QStringLiteral("create_output")})) {
            failure = QStringLiteral("sway made no second output");
            return false;
        }
    // Holds when name, rectangle and scale agree for as many outputs as planned and sway reports
    // no further one. An answer that cannot be parsed gives an empty list, which does not match,
    // so the polling goes on.
    const auto outputsAsConfigured = [&] {
        QByteArray answer;
        if (!swaymsg({QStringLiteral("-t"), QStringLiteral("get_outputs"), QStringLiteral("-r")}, &answer))
            return false;
        const QJsonArray list = QJsonDocument::fromJson(answer).array();
        int matching = 0;
        for (const QJsonValue& value : list) {
            const QJsonObject o = value.toObject();
            const QJsonObject r = o.value(QStringLiteral("rect")).toObject();
            for (const Output& output : screens)
                matching += o.value(QStringLiteral("name")).toString() == output.name &&
                            QRect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                                  r.value(QStringLiteral("width")).toInt(),
                                  r.value(QStringLiteral("height")).toInt()) == output.logical &&
                            qRound(o.value(QStringLiteral("scale")).toDouble()) == output.scale;
        }
        return matching == int(screens.size()) && list.size() == int(screens.size());
    };
    if (!waitUntil(outputsAsConfigured, 10000)) {
        failure = QStringLiteral("sway's outputs are not as configured");
        return false;
    }
    // The backgrounds are drawn by a client of sway's own, a moment after the outputs appear.
    if (!waitUntil(
            [&] {
                // A failed grab is a null image, which differs from the pattern and leads to
                // another try. Success also shows that grab returns exact device pixels, so later
                // comparisons can rely on that.
                for (const Output& output : screens)
                    if (grab(output) != output.pattern.convertToFormat(QImage::Format_RGB32))
                        return false;
                return true;
            },
            15000)) {
        failure = QStringLiteral("the outputs do not show their patterns");
        return false;
    }
    // A keyboard attached for the whole session, as on any desktop: a seat gains one only while some virtual
    // keyboard exists, and a client that sees it come with the first key loses that key. wtype's own pause
    // holds one.
    if (!startDaemon(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("86400000")}))
        return false;
    // Without portals PipeWire is left out as well, as it is there for the wlr backend.
    if (!portals)
        return true;

    // The backends first, so that the frontend finds them when it starts.
    QProcessEnvironment gtk;
    // Used for the gtk backend and the frontend alike: settings stay in memory instead of the
    // user's store, and GTK's accessibility bridge is off.
    gtk.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    gtk.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    gtk.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    // The wlr backend gives up at once when PipeWire is not listening yet.
    if (!startDaemon(QStringLiteral("pipewire"), {}))
        return false;
    if (!waitUntil([&] { return QFileInfo::exists(runtime + QStringLiteral("/pipewire-0")); }, 10000)) {
        failure = QStringLiteral("PipeWire did not start: ") + logOf(QStringLiteral("pipewire"));
        return false;
    }
    if (!startDaemon(portalWlr, {QStringLiteral("-l"), QStringLiteral("WARN")}) ||
        !startDaemon(portalGtk, {}, gtk))
        return false;
    // Asks the bus itself whether the name is taken, which does not start a service as a call to
    // that name could. A failed dbus-send counts as not yet, until 15 seconds have passed.
    const auto owned = [&](const QString& name) {
        return waitUntil(
            [&] {
                QByteArray answer;
                return run(QStringLiteral("dbus-send"),
                           {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                            QStringLiteral("--dest=org.freedesktop.DBus"),
                            QStringLiteral("/org/freedesktop/DBus"),
                            QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                            QStringLiteral("string:") + name},
                           &answer) &&
                       answer.contains("boolean true");
            },
            15000);
    };
    for (const QString& name : {QStringLiteral("org.freedesktop.impl.portal.desktop.wlr"),
                                QStringLiteral("org.freedesktop.impl.portal.desktop.gtk")})
        if (!owned(name)) {
            failure = name + QStringLiteral(" did not come up: ") +
                      logOf(name.endsWith(QStringLiteral("wlr")) ? portalWlr : portalGtk);
            return false;
        }
    if (!startDaemon(portalFrontend, {}, gtk))
        return false;
    if (!owned(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        failure = QStringLiteral("xdg-desktop-portal did not come up: ") + logOf(portalFrontend);
        return false;
    }
    return true;
}

// Relies on SWAYSOCK in the session's environment, so it works once startSession has found the
// socket.
bool WaylandSession::swaymsg(const QStringList& arguments, QByteArray* output) const {
    return run(QStringLiteral("swaymsg"), arguments, output, 10000);
}

// Starts the client on first use, or again if it has exited, and keeps it between calls so that a
// button held down in one call is still down in the next. `mouse` is mutable for this reason.
bool WaylandSession::pointer(const QStringList& commands) const {
    if (mouse.state() != QProcess::Running) {
        const QRect box = layout();
        mouse.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // QRect::right() is the last column inside, so 1 is added to get the extent: a layout of
        // 1600x900 at (0,0) passes 1600 and 900.
        start(mouse, pointerClient, {QString::number(box.right() + 1), QString::number(box.bottom() + 1)});
        if (!mouse.waitForStarted(5000))
            return false;
    }
    // One line carries the whole batch and one line comes back. The 30 seconds cover the batch
    // with its waits; a client that exits ends the waiting early, and any answer but "done" is a
    // failure.
    mouse.write(commands.join(u' ').toUtf8() + '\n');
    const bool answered = waitUntil(
        [&] {
            mouse.waitForReadyRead(50);
            return mouse.canReadLine() || mouse.state() != QProcess::Running;
        },
        30000);
    return answered && mouse.readLine().trimmed() == "done";
}

// Each call is a wtype process of its own, next to the one that startSession keeps alive to hold a
// keyboard.
bool WaylandSession::keys(const QStringList& arguments) const {
    return run(QStringLiteral("wtype"), arguments);
}

// PPM is uncompressed and goes through standard output, so no file is involved. The result has the
// patterns' format and can be compared directly; a failed or unreadable grab gives a null image.
QImage WaylandSession::grab(const Output& output) const {
    QByteArray image;
    if (!run(QStringLiteral("grim"),
             {QStringLiteral("-o"), output.name, QStringLiteral("-t"), QStringLiteral("ppm"),
              QStringLiteral("-")},
             &image))
        return {};
    return QImage::fromData(image, "PPM").convertToFormat(QImage::Format_RGB32);
}

// The probe writes the image to the given file and prints the duration, which is stored only on
// success. The counter is shared by the sessions of this process, so a file name is not used
// twice.
QImage WaylandSession::portalScreenshot(qint64* milliseconds) const {
    static int count = 0;
    const QString file = folder + QStringLiteral("/portal-%1.png").arg(++count);
    QByteArray answer;
    if (!run(probe, {file}, &answer, 60000))
        return {};
    if (milliseconds)
        *milliseconds = answer.trimmed().toLongLong();
    // The pixels are in memory once this returns, so the file can be removed right after.
    QImage image(file);
    QFile::remove(file);
    return image;
}
