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

inline qint64 bytes() {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

} // namespace peak_memory
