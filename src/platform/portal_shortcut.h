#pragma once

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace platform::portal {

// One entry of the global shortcuts portal's a(sa{sv}) lists: the shortcut's id and its properties
// (description, preferred_trigger; trigger_description in answers).
struct Shortcut {
    QString id;
    QVariantMap properties;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Makes the shortcut lists known to Qt D-Bus; needed once before they are sent or received.
inline void registerShortcutTypes() {
    [[maybe_unused]] static const bool registered = [] {
        qDBusRegisterMetaType<Shortcut>();
        qDBusRegisterMetaType<QList<Shortcut>>();
        return true;
    }();
}

} // namespace platform::portal

Q_DECLARE_METATYPE(platform::portal::Shortcut)
