#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>

namespace platform {

// The user-defaults store: one INI file under the user's configuration folder, or a private file in tests.
class UserDefaults {
public:
    // The standard store of the user (organisation and application "Ombrix").
    UserDefaults();
    // A store kept in the given file.
    explicit UserDefaults(const QString& fileName);

    QVariant object(const QString& key) const;
    // The value under `key` when it is a dictionary; nothing for a missing value or one of another type.
    std::optional<QVariantMap> dictionary(const QString& key) const;
    void setObject(const QVariant& value, const QString& key);

    QSettings& settings() { return *store; }

private:
    std::unique_ptr<QSettings> store;
};

} // namespace platform
