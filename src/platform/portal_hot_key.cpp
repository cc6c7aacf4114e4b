#include "portal_hot_key.h"

#include "portal_request.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QList>
#include <QPointer>

namespace platform {

namespace {

const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// One entry of the portal's a(sa{sv}) shortcut lists: an id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

} // namespace

} // namespace platform

Q_DECLARE_METATYPE(platform::PortalShortcut)

namespace platform {

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

void registerTypes() {
    [[maybe_unused]] static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
}

// The session handle comes as the object path it is, or (as the portal documents it) as its text.
QString pathText(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>() && value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

bool PortalHotKey::offered(const QDBusConnection& bus) {
    // The portal answers at once when it runs; a desktop starting it on demand needs a moment more.
    return portal::interfaceVersion(bus, shortcutsInterface, std::chrono::seconds(5)) >= 1;
}

std::unique_ptr<PortalHotKey> PortalHotKey::bind(QDBusConnection bus, std::function<void()> pressed,
                                                 std::function<void()> refused,
                                                 std::chrono::milliseconds timeout) {
    if (!offered(bus))
        return nullptr;
    std::unique_ptr<PortalHotKey> key(new PortalHotKey(std::move(bus), std::move(pressed), std::move(refused)));
    key->start(timeout);
    return key;
}

PortalHotKey::PortalHotKey(QDBusConnection bus, std::function<void()> pressed, std::function<void()> refused)
    : bus(std::move(bus)), pressed(std::move(pressed)), refused(std::move(refused)) {
    registerTypes();
}

PortalHotKey::~PortalHotKey() {
    if (session.isEmpty())
        return;
    bus.disconnect(portal::service, portal::objectPath, shortcutsInterface, QStringLiteral("Activated"), this,
                   SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    // Closing the session releases the shortcut; nobody waits for the answer.
    bus.call(QDBusMessage::createMethodCall(portal::service, session, QStringLiteral("org.freedesktop.portal.Session"),
                                            QStringLiteral("Close")),
             QDBus::NoBlock);
}

QCoro::Task<> PortalHotKey::start(std::chrono::milliseconds timeout) {
    QPointer<PortalHotKey> self(this);
    // Arguments are built before the co_await: g++ 12 cannot build initializer lists inside one.
    QVariantMap sessionOptions;
    sessionOptions.insert(QStringLiteral("session_handle_token"), portal::newToken());
    const portal::Answer created = co_await portal::request(bus, shortcutsInterface, QStringLiteral("CreateSession"),
                                                            QVariantList(), sessionOptions, timeout);
    if (!self)
        co_return;
    const QString handle = pathText(created.results.value(QStringLiteral("session_handle")));
    if (created.status != portal::Answer::Status::success || handle.isEmpty()) {
        refuse();
        co_return;
    }
    session = handle;
    // Listening before binding: a press may follow the binding at once. Only the portal's signal counts.
    bus.connect(portal::service, portal::objectPath, shortcutsInterface, QStringLiteral("Activated"), this,
                SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));

    PortalShortcut capture;
    capture.id = shortcutId;
    capture.properties.insert(QStringLiteral("description"), QStringLiteral("Снять область"));
    capture.properties.insert(QStringLiteral("preferred_trigger"), QStringLiteral("CTRL+SHIFT+2"));
    QVariantList arguments;
    arguments << QVariant::fromValue(QDBusObjectPath(session))
              << QVariant::fromValue(QList<PortalShortcut>{capture}) << QString();
    const portal::Answer answer = co_await portal::request(bus, shortcutsInterface, QStringLiteral("BindShortcuts"),
                                                           arguments, QVariantMap(), timeout);
    if (!self)
        co_return;
    if (answer.status != portal::Answer::Status::success) {
        refuse();
        co_return;
    }
    bound = true;
    emit settled();
}

void PortalHotKey::refuse() {
    if (refused)
        refused();
    emit settled();
}

void PortalHotKey::activated(const QDBusObjectPath& activatedSession, const QString& id, qulonglong,
                             const QVariantMap&) {
    if (bound && activatedSession.path() == session && id == shortcutId && pressed)
        pressed();
}

} // namespace platform
