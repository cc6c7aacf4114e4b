// ombrix-test-portal: a small stand-in for xdg-desktop-portal on a private session bus, for tests of the
// program's portal clients. It owns org.freedesktop.portal.Desktop on the bus named by
// DBUS_SESSION_BUS_ADDRESS and serves /org/freedesktop/portal/desktop with:
//   org.freedesktop.portal.Screenshot      Screenshot(s parent, a{sv} options) -> o handle   (version 2)
//   org.freedesktop.portal.GlobalShortcuts CreateSession, BindShortcuts, ListShortcuts,
//                                          signals Activated, Deactivated               (version 1)
// Every answer comes as org.freedesktop.portal.Request.Response on the request path built from the caller's
// handle_token, and it is sent before the method's reply, as a fast portal may: a client that subscribes
// only after the reply misses it.
//
// Usage:
//   dbus-daemon --session --print-address --nofork &   # then DBUS_SESSION_BUS_ADDRESS=<that address>
//   ombrix-test-portal [options]
// Options:
//   --screenshot FILE        answer Screenshot with success: a copy of FILE, made fresh for every call in
//                            --screenshot-dir (default: a temporary folder), as a file:// URI
//   --screenshot-dir DIR     where those copies go (a test may point it at the user's Pictures folder)
//   --screenshot-response N  answer Screenshot with response N (1 cancelled, 2 refused) and no results
//   --screenshot-silent      never answer Screenshot (the client's timeout)
//   --no-global-shortcuts    offer no GlobalShortcuts interface at all
//   --refuse-shortcuts       answer BindShortcuts with response 2
// Control, for the test driving it:
//   dbus-send --session --dest=org.freedesktop.portal.Desktop --type=method_call
//       /org/ombrix/TestPortal org.ombrix.TestPortal.Activate string:capture   (one command line)
// emits Activated then Deactivated for that shortcut id in every session that bound it.
// Output: one line per event on standard output, flushed at once: "ready" once the name is owned, then
// "Screenshot interactive=<true|false> uri=<uri or ->", "CreateSession", "BindShortcuts <id>=<preferred
// trigger> ...", "Activated <id>". Ends on SIGTERM.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <memory>

struct Shortcut {
    QString id;
    QVariantMap properties;
};
using Shortcuts = QList<Shortcut>;
Q_DECLARE_METATYPE(Shortcut)

QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

struct Settings {
    QString screenshotFile;
    QString screenshotDir;
    uint screenshotResponse = 0;
    bool screenshotSilent = false;
    bool refuseShortcuts = false;
};

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The portal object: it knows who called, builds request paths and sends the answers.
class Portal : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    Portal(Settings settings, QDBusConnection bus) : settings(std::move(settings)), bus(std::move(bus)) {}

    // The request path a client can predict: the caller's unique name without ':' and with '_' for '.',
    // then its token.
    QDBusObjectPath requestPath(const QVariantMap& options) {
        QString token = options.value(QStringLiteral("handle_token")).toString();
        if (token.isEmpty())
            token = QStringLiteral("t") + QString::number(++counter);
        return QDBusObjectPath(portalPath + QStringLiteral("/request/") + callerElement() + u'/' + token);
    }

    QString callerElement() {
        return message().service().mid(1).replace(u'.', u'_');
    }

    void respond(const QDBusObjectPath& request, uint response, const QVariantMap& results) {
        QDBusMessage signal = QDBusMessage::createTargetedSignal(
            message().service(), request.path(), QStringLiteral("org.freedesktop.portal.Request"),
            QStringLiteral("Response"));
        signal << response << results;
        bus.send(signal);
    }

    QDBusObjectPath screenshot(const QVariantMap& options) {
        const QDBusObjectPath request = requestPath(options);
        const bool interactive = options.value(QStringLiteral("interactive")).toBool();
        if (settings.screenshotSilent) {
            say(QStringLiteral("Screenshot interactive=%1 uri=-").arg(interactive ? "true" : "false"));
            return request;
        }
        if (settings.screenshotResponse != 0 || settings.screenshotFile.isEmpty()) {
            say(QStringLiteral("Screenshot interactive=%1 uri=-").arg(interactive ? "true" : "false"));
            respond(request, settings.screenshotResponse ? settings.screenshotResponse : 2, {});
            return request;
        }
        const QString copy =
            QDir(settings.screenshotDir).filePath(QStringLiteral("Screenshot-%1.png").arg(++counter));
        QFile::remove(copy);
        if (!QFile::copy(settings.screenshotFile, copy)) {
            say(QStringLiteral("Screenshot failed to copy ") + settings.screenshotFile);
            respond(request, 2, {});
            return request;
        }
        const QString uri = QUrl::fromLocalFile(copy).toString();
        say(QStringLiteral("Screenshot interactive=%1 uri=%2").arg(interactive ? "true" : "false", uri));
        respond(request, 0, {{QStringLiteral("uri"), uri}});
        return request;
    }

    QDBusObjectPath createSession(const QVariantMap& options) {
        const QDBusObjectPath request = requestPath(options);
        QString token = options.value(QStringLiteral("session_handle_token")).toString();
        if (token.isEmpty())
            token = QStringLiteral("s") + QString::number(++counter);
        const QString session = portalPath + QStringLiteral("/session/") + callerElement() + u'/' + token;
        sessions.insert(session, {message().service(), {}});
        say(QStringLiteral("CreateSession"));
        // The documented type of the handle in the results is a string holding the object path.
        respond(request, 0, {{QStringLiteral("session_handle"), session}});
        return request;
    }

    QDBusObjectPath bindShortcuts(const QDBusObjectPath& session, const Shortcuts& shortcuts,
                                  const QVariantMap& options) {
        const QDBusObjectPath request = requestPath(options);
        QStringList described;
        for (const Shortcut& s : shortcuts)
            described << s.id + u'=' + s.properties.value(QStringLiteral("preferred_trigger")).toString();
        say(QStringLiteral("BindShortcuts ") + described.join(u' '));
        auto known = sessions.find(session.path());
        if (settings.refuseShortcuts || known == sessions.end() || known->owner != message().service()) {
            respond(request, 2, {});
            return request;
        }
        Shortcuts bound;
        for (Shortcut s : shortcuts) {
            s.properties.insert(QStringLiteral("trigger_description"),
                                s.properties.value(QStringLiteral("preferred_trigger")));
            bound.append(s);
        }
        known->shortcuts = bound;
        respond(request, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
        return request;
    }

    QDBusObjectPath listShortcuts(const QDBusObjectPath& session, const QVariantMap& options) {
        const QDBusObjectPath request = requestPath(options);
        const auto known = sessions.constFind(session.path());
        if (known == sessions.constEnd()) {
            respond(request, 2, {});
            return request;
        }
        respond(request, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(known->shortcuts)}});
        return request;
    }

    void activate(const QString& id) {
        for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it) {
            for (const Shortcut& s : it->shortcuts) {
                if (s.id != id)
                    continue;
                say(QStringLiteral("Activated ") + id);
                for (const QString& name : {QStringLiteral("Activated"), QStringLiteral("Deactivated")}) {
                    QDBusMessage signal = QDBusMessage::createTargetedSignal(
                        it->owner, portalPath, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), name);
                    signal << QVariant::fromValue(QDBusObjectPath(it.key())) << id
                           << qulonglong(QDateTime::currentMSecsSinceEpoch()) << QVariantMap();
                    bus.send(signal);
                }
            }
        }
    }

private:
    struct Session {
        QString owner;
        Shortcuts shortcuts;
    };
    Settings settings;
    QDBusConnection bus;
    QHash<QString, Session> sessions;
    int counter = 0;
};

class ScreenshotAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
    Q_PROPERTY(uint version READ version)

public:
    explicit ScreenshotAdaptor(Portal* portal) : QDBusAbstractAdaptor(portal), portal(portal) {}
    uint version() const { return 2; }

public slots:
    QDBusObjectPath Screenshot(const QString&, const QVariantMap& options) { return portal->screenshot(options); }

private:
    Portal* portal;
};

class GlobalShortcutsAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    explicit GlobalShortcutsAdaptor(Portal* portal) : QDBusAbstractAdaptor(portal), portal(portal) {}
    uint version() const { return 1; }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap& options) { return portal->createSession(options); }
    QDBusObjectPath BindShortcuts(const QDBusObjectPath& session, const QList<Shortcut>& shortcuts, const QString&,
                                  const QVariantMap& options) {
        return portal->bindShortcuts(session, shortcuts, options);
    }
    QDBusObjectPath ListShortcuts(const QDBusObjectPath& session, const QVariantMap& options) {
        return portal->listShortcuts(session, options);
    }

signals:
    void Activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                   const QVariantMap& options);
    void Deactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);

private:
    Portal* portal;
};

class Control : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.ombrix.TestPortal")

public:
    explicit Control(Portal* portal) : portal(portal) {}

public slots:
    void Activate(const QString& id) { portal->activate(id); }

private:
    Portal* portal;
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<Shortcuts>();

    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("screenshot"), QStringLiteral("PNG to answer with."), QStringLiteral("file")},
                       {QStringLiteral("screenshot-dir"), QStringLiteral("Where its copies go."), QStringLiteral("dir")},
                       {QStringLiteral("screenshot-response"), QStringLiteral("Response code."), QStringLiteral("n")},
                       {QStringLiteral("screenshot-silent"), QStringLiteral("Never answer Screenshot.")},
                       {QStringLiteral("no-global-shortcuts"), QStringLiteral("Offer no GlobalShortcuts.")},
                       {QStringLiteral("refuse-shortcuts"), QStringLiteral("Refuse BindShortcuts.")}});
    parser.process(app);

    QTemporaryDir scratch;
    Settings settings;
    settings.screenshotFile = parser.value(QStringLiteral("screenshot"));
    settings.screenshotDir = parser.isSet(QStringLiteral("screenshot-dir"))
                                 ? parser.value(QStringLiteral("screenshot-dir"))
                                 : scratch.path();
    settings.screenshotResponse = parser.value(QStringLiteral("screenshot-response")).toUInt();
    settings.screenshotSilent = parser.isSet(QStringLiteral("screenshot-silent"));
    settings.refuseShortcuts = parser.isSet(QStringLiteral("refuse-shortcuts"));

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "ombrix-test-portal: no session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    Portal portal(settings, bus);
    new ScreenshotAdaptor(&portal);
    if (!parser.isSet(QStringLiteral("no-global-shortcuts")))
        new GlobalShortcutsAdaptor(&portal);
    Control control(&portal);
    if (!bus.registerObject(portalPath, &portal) ||
        !bus.registerObject(QStringLiteral("/org/ombrix/TestPortal"), &control, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "ombrix-test-portal: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    say(QStringLiteral("ready"));
    return app.exec();
}

#include "test_portal.moc"
