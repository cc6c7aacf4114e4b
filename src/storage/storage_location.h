/*
 * Names the two places for new screenshots and converts them to and from the texts used in
 * settings.
 */
#pragma once

#include <QString>
#include <optional>

// Where new screenshots go.
enum class StorageLocation { local, iCloud };

inline QString rawValue(StorageLocation location) {
    return location == StorageLocation::iCloud ? QStringLiteral("iCloud") : QStringLiteral("local");
}

// Exactly the two raw texts, case-sensitive.
inline std::optional<StorageLocation> storageLocation(const QString& raw) {
    if (raw == QLatin1String("local"))
        return StorageLocation::local;
    if (raw == QLatin1String("iCloud"))
        return StorageLocation::iCloud;
    // An empty text or "icloud" ends here too; the caller decides what an unknown value means.
    return std::nullopt;
}
