#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

// One running program per user. The first process listens on a local socket that only its user can reach;
// a later one hands its arguments over and exits: URLs arrive as `openUrls`, no argument as `reopen`.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The socket below the user's private runtime folder (the temporary folder when there is none).
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath());

    // Becomes the running instance; false when another one already is.
    bool listen();
    // Hands the arguments to the running instance; false when none could be reached.
    bool send(const QStringList& arguments) const;

    // The URLs among a process's arguments.
    static QList<QUrl> urls(const QStringList& arguments);

signals:
    void openUrls(const QList<QUrl>& urls);
    void reopen();

private:
    void receive();

    QString socketPath;
    QLocalServer server;
};
