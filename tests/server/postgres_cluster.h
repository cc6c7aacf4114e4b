#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL 15 cluster of the test's own: made with initdb in a temporary folder, reached only through a
// socket in that folder, run by an unprivileged user (nobody, when the test runs as root, since PostgreSQL
// refuses root), and stopped when the object goes.
class PostgresCluster {
public:
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    bool isRunning() const { return running; }
    // A database for ombrix-server, as its --database option names it.
    QString url() const;
    QString failure() const { return problem; }

private:
    bool run(const QString& tool, const QStringList& arguments);

    QTemporaryDir folder;
    int port = 0;
    bool running = false;
    QString problem;
};
