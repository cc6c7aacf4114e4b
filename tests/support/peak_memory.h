#pragma once

#include <QFile>
#include <QList>

// The peak resident memory of this process in bytes. Linux keeps the high-water mark; writing 5 to
// clear_refs sets it back to what is resident now, so a measurement can start at any point.
namespace peak_memory {

inline bool reset() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// A size field of a process's status file (VmHWM, VmRSS, …) in bytes; -1 when it cannot be read.
inline qint64 statusBytes(const QString& status, const QByteArray& field) {
    QFile file(status);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

inline qint64 bytes() {
    return statusBytes(QStringLiteral("/proc/self/status"), "VmHWM");
}

// What a process holds resident now: this one, or another by its id.
inline qint64 residentBytes(qint64 pid = -1) {
    return statusBytes(
        pid < 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid), "VmRSS");
}

} // namespace peak_memory
