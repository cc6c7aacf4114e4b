/*
 * Lays out test files under one QTemporaryDir, which is deleted with its contents when the
 * TempTree is destroyed; mkdir and write take relative paths and return full ones, the form the
 * static read expects.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A temporary folder with small helpers to lay out files in it.
class TempTree {
public:
    QString path(const QString& relative = {}) const {
        return relative.isEmpty() ? dir.path() : dir.path() + u'/' + relative;
    }
    QString mkdir(const QString& relative) const {
        QDir().mkpath(path(relative));
        return path(relative);
    }
    QString write(const QString& relative, const QByteArray& data = "x") const {
        const QString p = path(relative);
        QDir().mkpath(QFileInfo(p).path());
        QFile f(p);
        // A short write counts as a failure too.
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            throw std::runtime_error("cannot write test file");
        return p;
    }
    static QByteArray read(const QString& p) {
        QFile f(p);
        // A file that cannot be opened reads the same as an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir dir;
};
