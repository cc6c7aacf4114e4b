#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace platform {

// The user-defaults store: one INI file under the user's configuration folder, or a private file in tests.
// The file is read once, in a bounded way, and every change is written back at once and atomically; a
// change that cannot be written fails with the system's reason and leaves the store as it was.
class UserDefaults {
public:
    // Longer lines are no setting of ours (the largest, a folder bookmark, holds one path) and are skipped
    // unread, so that a damaged or hostile file cannot delay start-up.
    static constexpr qint64 maxLineBytes = 64 * 1024;
    // Reading stops after this much of the file.
    static constexpr qint64 maxReadBytes = 64 * 1024 * 1024;

    // The standard store of the user (organisation and application "Ombrix").
    UserDefaults();
    // A store kept in the given file.
    explicit UserDefaults(const QString& fileName);

    const QString& fileName() const { return path; }

    QVariant object(const QString& key) const;
    // The value under `key` when it is a dictionary; nothing for a missing value or one of another type.
    std::optional<QVariantMap> dictionary(const QString& key) const;
    // Both fail with PlatformError when the file cannot be read or written; nothing changes then.
    void setObject(const QVariant& value, const QString& key);
    void removeObject(const QString& key);

private:
    void load();
    void update(const std::function<void(QVariantMap&)>& change);

    QString path;
    QVariantMap values;
    // Why the file could not be read, if it could not: then it is not overwritten either, so that what it
    // holds is not lost.
    std::optional<QString> readError;
};

} // namespace platform
