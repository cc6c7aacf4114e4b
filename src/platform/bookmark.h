#pragma once

#include <QByteArray>
#include <QStringList>
#include <QUrl>

namespace platform {

// A folder reference that survives restarts: the folder's path and its (device, inode) identity. Resolving
// finds the folder again after a rename or a move by looking for that identity below the old parent and a
// few given roots, and reports when the stored bytes should be renewed.
class Bookmark {
public:
    struct Resolution {
        QUrl url;
        bool stale = false;
    };

    // Fails with PlatformError when the item cannot be examined.
    static QByteArray create(const QUrl& url);
    // Fails with PlatformError when the bytes are not a bookmark or the item is gone.
    static Resolution resolve(const QByteArray& data, const QStringList& searchRoots = {});

    // Bounds of the identity search, so that resolving never wanders through a whole disk.
    static constexpr int searchDepth = 6;
    static constexpr int searchEntryLimit = 50000;
};

} // namespace platform
