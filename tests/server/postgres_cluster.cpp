/*
 * Sets up a throwaway PostgreSQL cluster by running the server's own command-line tools one after
 * another. The constructor prepares the folder, picks a port, then creates the cluster, starts it
 * and makes the database; the destructor stops it. Every tool goes through run(), which changes
 * user when the test is root and gathers the output of failures in `problem`. Callers check
 * isRunning() before using url().
 */
#include "postgres_cluster.h"

#include "ombrix_server.h"

#include <QProcess>
#include <pwd.h>
#include <unistd.h>

namespace {

const QString binaries = QStringLiteral("/usr/lib/postgresql/15/bin/");

} // namespace

PostgresCluster::PostgresCluster() {
    // Inside the temporary folder, which nobody else can enter, a folder the cluster's user owns.
    const QString data = folder.path() + QStringLiteral("/data");
    // The folder changes hands before initdb runs, because initdb creates the data folder inside
    // it as nobody.
    if (::getuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody ||
            ::chown(QFile::encodeName(folder.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            problem = QStringLiteral("cannot hand the folder to nobody");
            return;
        }
    }
    port = OmbrixServer::freePort();
    // The order is fixed and && stops at the first failure: pg_ctl needs the files initdb made,
    // and createdb needs a server that already answers, which -w waits for. With listen_addresses
    // empty there is no TCP port; the number merely names the socket file, and -h therefore takes
    // the folder.
    running =
        run(QStringLiteral("initdb"),
            {QStringLiteral("-D"), data, QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-U"),
             QStringLiteral("ombrix"), QStringLiteral("--no-sync"), QStringLiteral("-E"),
             QStringLiteral("UTF8")}) &&
        run(QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), data, QStringLiteral("-l"), folder.path() + QStringLiteral("/server.log"),
             QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("120"), QStringLiteral("-o"),
             QStringLiteral("-k %1 -p %2 -c listen_addresses='' -c fsync=off").arg(folder.path()).arg(port),
             QStringLiteral("start")}) &&
        run(QStringLiteral("createdb"),
            {QStringLiteral("-h"), folder.path(), QStringLiteral("-p"), QString::number(port),
             QStringLiteral("-U"), QStringLiteral("ombrix"), QStringLiteral("ombrix")});
}

PostgresCluster::~PostgresCluster() {
    // This body runs before the members are destroyed, so the server is down before its folder is
    // removed. Fast mode disconnects remaining clients instead of waiting for them. After a failed
    // start the command just fails too.
    run(QStringLiteral("pg_ctl"),
        {QStringLiteral("-D"), folder.path() + QStringLiteral("/data"), QStringLiteral("-w"),
         QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("stop")});
}

QString PostgresCluster::url() const {
    // The host parameter names the socket's folder and takes precedence over localhost.
    return QStringLiteral("postgresql://ombrix@localhost:%1/ombrix?host=%2").arg(port).arg(folder.path());
}

bool PostgresCluster::run(const QString& tool, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (::getuid() == 0)
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                                             QStringLiteral("--"), binaries + tool} +
                                                     arguments);
    else
        process.start(binaries + tool, arguments);
    const bool finished = process.waitForFinished(180000);
    // A tool that could not start, timed out, crashed or returned non-zero counts as failed. Its
    // channels are merged, so `problem` receives the error text as well.
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        problem += tool + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}
