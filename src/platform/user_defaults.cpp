#include "user_defaults.h"

#include "errors.h"
#include "files.h"
#include "ini_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// What is kept of the lines read, in all; far beyond what the program stores.
constexpr qint64 maxKeptBytes = 1024 * 1024;

QString quoted(const QString& path) {
    return QStringLiteral("«") + path + QStringLiteral("»");
}

[[noreturn]] void fail(int err) {
    throw PlatformError(describeErrno(err), err);
}

// The lines of the file that can be settings of ours: over-long lines are skipped without being kept, and
// reading stops at a bound. Never blocks on a FIFO or a device named like the file. Fails with the bare
// reason.
QByteArray boundedLines(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail(errno);
    if (S_ISDIR(st.st_mode))
        fail(EISDIR);
    if (!S_ISREG(st.st_mode))
        throw PlatformError(QStringLiteral("это не обычный файл."), EINVAL);

    QByteArray kept, line;
    bool skipping = false;
    qint64 total = 0;
    char buffer[64 * 1024];
    while (total < UserDefaults::maxReadBytes && kept.size() < maxKeptBytes) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            fail(errno);
        if (count == 0) {
            if (!skipping)
                kept += line;
            break;
        }
        total += count;
        for (const char *at = buffer, *end = buffer + count; at < end;) {
            const char* newline = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
            const char* stop = newline ? newline : end;
            if (!skipping) {
                line.append(at, stop - at);
                if (line.size() > UserDefaults::maxLineBytes) {
                    skipping = true;
                    line.clear();
                }
            }
            if (!newline)
                break;
            if (!skipping)
                kept += line + '\n';
            line.clear();
            skipping = false;
            at = newline + 1;
        }
    }
    return kept;
}

} // namespace

UserDefaults::UserDefaults()
    : UserDefaults(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                   QStringLiteral("/Ombrix/Ombrix.conf")) {}

UserDefaults::UserDefaults(const QString& fileName) : path(fileName) {
    load();
}

void UserDefaults::load() {
    values.clear();
    readError.reset();
    QByteArray lines;
    try {
        lines = boundedLines(path);
    } catch (const PlatformError& error) {
        if (error.code != ENOENT)
            readError = error.message;
        return;
    }
    values = readIniSettings(lines);
}

QVariant UserDefaults::object(const QString& key) const {
    return values.value(key);
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const {
    const QVariant value = values.value(key);
    if (value.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

void UserDefaults::setObject(const QVariant& value, const QString& key) {
    update([&](QVariantMap& changed) { changed.insert(key, value); });
}

void UserDefaults::removeObject(const QString& key) {
    update([&](QVariantMap& changed) { changed.remove(key); });
}

void UserDefaults::update(const std::function<void(QVariantMap&)>& change) {
    const QString action = QStringLiteral("Не удалось сохранить настройки в ") + quoted(path);
    // A file that could not be read is not replaced: what it holds would be lost. It may be readable now.
    if (readError) {
        load();
        if (readError)
            throw PlatformError(action + QStringLiteral(": ") + *readError, EIO);
    }
    QVariantMap changed = values;
    change(changed);

    // Qt's INI writer works only on files: it writes a private scratch file whose bytes are then put in
    // place.
    QTemporaryFile file;
    if (!file.open())
        throw PlatformError(action + QStringLiteral(": ") + file.errorString());
    file.close();
    {
        QSettings out(file.fileName(), QSettings::IniFormat);
        for (auto it = changed.cbegin(); it != changed.cend(); ++it)
            out.setValue(it.key(), it.value());
        out.sync();
        if (out.status() != QSettings::NoError)
            throw PlatformError(action + QStringLiteral(": не удалось подготовить запись."));
    }
    QByteArray bytes;
    {
        QFile written(file.fileName());
        if (!written.open(QIODevice::ReadOnly))
            throw PlatformError(action + QStringLiteral(": ") + written.errorString());
        bytes = written.readAll();
    }

    // Written at once and atomically, so that another start of the program, or a crash, sees either the
    // old record or the new one.
    try {
        createDirectory(QFileInfo(path).path(), true);
        writeFileAtomically(path, bytes);
    } catch (const PlatformError& error) {
        if (error.code == 0)
            throw;
        throw PlatformError::fromErrno(error.code, action);
    }
    values = changed;
}

} // namespace platform
