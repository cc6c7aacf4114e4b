/*
 * Builds the texts of the error types: fromErrno joins the failed action to the reason from
 * describeErrno, and what() serves any error's localized text as UTF-8.
 */
#include "errors.h"

#include <cerrno>
#include <cstring>

// The bytes are kept in the object because the returned pointer must outlive this call; it holds
// until the next what() on the same error or the error's end.
const char* Error::what() const noexcept {
    utf8 = localizedDescription().toUtf8();
    return utf8.constData();
}

namespace platform {

PlatformError PlatformError::fromErrno(int err, const QString& action) {
    return PlatformError(action + QStringLiteral(": ") + describeErrno(err), err);
}

QString CancellationError::localizedDescription() const {
    return QStringLiteral("Операция отменена.");
}

QString describeErrno(int err) {
    switch (err) {
    case ENOENT:
        return QStringLiteral("нет такого файла или папки.");
    case EEXIST:
        return QStringLiteral("файл с таким именем уже существует.");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав доступа.");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("на диске недостаточно места.");
    case ENOTDIR:
        return QStringLiteral("часть пути не является папкой.");
    case EISDIR:
        return QStringLiteral("это папка.");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения.");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя.");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода.");
    case ELOOP:
        return QStringLiteral("слишком много символических ссылок.");
    default:
        // strerror answers in the locale's encoding and without a full stop, which is added to
        // match the sentences above.
        return QString::fromLocal8Bit(std::strerror(err)) + u'.';
    }
}

} // namespace platform
