#pragma once

#include "global_hot_key.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <qcoro/qcorotask.h>

namespace platform {

// Ctrl+Shift+2 as a global shortcut of the desktop portal, for Wayland sessions: a session of the portal's
// GlobalShortcuts, one shortcut "capture" bound in it with Ctrl+Shift+2 as its preferred trigger (the
// desktop may let the user pick another), pressed on each Activated signal for it. Closed when destroyed.
class PortalHotKey : public QObject, public GlobalHotKey {
    Q_OBJECT

public:
    // Nothing when the portal on `bus` has no global shortcuts; otherwise the binding starts at once.
    static std::unique_ptr<PortalHotKey> bind(QDBusConnection bus, std::function<void()> pressed,
                                              std::function<void()> refused,
                                              std::chrono::milliseconds timeout = defaultTimeout);
    ~PortalHotKey() override;

    // Whether the portal on `bus` offers global shortcuts.
    static bool offered(const QDBusConnection& bus);

    bool isBound() const { return bound; }

    // A desktop that asks the user to confirm or choose the trigger waits for them.
    static constexpr std::chrono::milliseconds defaultTimeout{120000};
    static inline const QString shortcutId = QStringLiteral("capture");

signals:
    // The portal has bound the shortcut, or declined to.
    void settled();

private slots:
    void activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                   const QVariantMap& options);

private:
    PortalHotKey(QDBusConnection bus, std::function<void()> pressed, std::function<void()> refused);
    QCoro::Task<> start(std::chrono::milliseconds timeout);
    void refuse();

    QDBusConnection bus;
    std::function<void()> pressed;
    std::function<void()> refused;
    QString session;
    bool bound = false;
};

} // namespace platform
