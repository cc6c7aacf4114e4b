#include "user_defaults.h"

namespace platform {

UserDefaults::UserDefaults()
    : store(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ombrix"),
                                        QStringLiteral("Ombrix"))) {}

UserDefaults::UserDefaults(const QString& fileName)
    : store(std::make_unique<QSettings>(fileName, QSettings::IniFormat)) {}

QVariant UserDefaults::object(const QString& key) const {
    return store->value(key);
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const {
    const QVariant value = store->value(key);
    if (value.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

void UserDefaults::setObject(const QVariant& value, const QString& key) {
    store->setValue(key, value);
    // Written at once so that another start of the program, or a crash, never sees an older record.
    store->sync();
}

} // namespace platform
