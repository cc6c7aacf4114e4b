/*
 * Gives the runtime folder functions a Qt face: paths are converted to the file system's encoding
 * and back, and a failed check becomes an exception that carries a message for the user.
 */
#include "runtime_directory.h"

#include "errors.h"
#include "runtime_folder.h"

#include <QDir>
#include <QFile>

namespace platform {

namespace {

OmbrixError notOurs(const QString& path) {
    return OmbrixError(QStringLiteral("Служебная папка Ombrix «") + path +
                       QStringLiteral("» принадлежит другому пользователю или открыта для других. Удалите "
                                      "её и запустите Ombrix снова."));
}

} // namespace

QString runtimeDirectoryPath() {
    return QFile::decodeName(runtime::folderPath().c_str());
}

QString runtimeDirectory() {
    // The check runs on each call and throws on failure, so a path is returned only after passing
    // it.
    const QString path = runtimeDirectoryPath();
    ensurePrivateDirectory(path);
    return path;
}

void ensurePrivateDirectory(const QString& path) {
    // A relative path is resolved against the current directory and tidied: "/tmp/a/../b/" becomes
    // "/tmp/b".
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const runtime::FolderCheck check = runtime::makePrivateFolder(QFile::encodeName(clean).toStdString());
    switch (check.outcome) {
    case runtime::FolderCheck::Outcome::ours:
        return;
    case runtime::FolderCheck::Outcome::cannotCreate:
        // Names the path that failed, which can be a missing parent instead of the folder asked
        // for.
        throw PlatformError::fromErrno(check.error, QStringLiteral("Не удалось создать служебную папку «") +
                                                        QFile::decodeName(check.failedPath.c_str()) + u'»');
    case runtime::FolderCheck::Outcome::notOurs:
        throw notOurs(clean);
    }
}

} // namespace platform
