#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

// One running program per user. The first process listens on a local socket that only its user can reach;
// a later one hands its arguments over and exits: URLs arrive as `openUrls`, no argument as `reopen`. The
// socket is the system's own, watched by the event loop: the toolkit's network library, which only
// publishing needs, is not loaded for it.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The socket in the user's private runtime folder; fails when that folder is not safe to use.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath());
    ~SingleInstance() override;

    // Becomes the running instance; false when another one already is.
    bool listen();
    // Hands the arguments to the running instance, waiting a little for one that is still starting; false
    // when none could be reached.
    bool send(const QStringList& arguments) const;

    // The URLs among a process's arguments, each as its text was given: parsing would fold the case of the
    // scheme and host, and the capture URL is matched on the exact text.
    static QStringList urls(const QStringList& arguments);

signals:
    void openUrls(const QStringList& urls);
    void reopen();

private:
    // One attempt: connects and writes the arguments.
    static bool handOver(const QString& socketPath, const QStringList& arguments);
    // Takes the waiting connections, each read until its writer closes it.
    void receive();
    void deliver(const QByteArray& message);

    QString socketPath;
    int listener = -1;
    // Held for the life of the running instance: whoever holds it is the one, whatever the socket shows.
    int lock = -1;
};
