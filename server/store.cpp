/*
 * Keeps users, browser sessions, device pairings, devices and published images in either an SQLite
 * file or a PostgreSQL database, chosen once from the form of the database string. The query
 * methods go through run(), which takes the calling thread's own connection from connection() and,
 * for SQLite writes, the lock from writing(). On a new database migrate() has to come before any
 * other query, since it creates the tables. A pairing row moves from state 0 to confirmed or
 * refused in decide(), and completePairing() turns a confirmed one into a device. Database
 * failures surface as StoreError, while ordinary misses and duplicates come back as nullopt or
 * false.
 */
#include "store.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Qt keeps connection names in one process-wide registry, so each Store takes its own number for
// its prefix; without it two stores used on one thread would share a connection.
std::atomic<int> storeNumber{0};

// The match is case-sensitive and looks only at the scheme. Any other string is taken as the path
// of an SQLite file.
bool isPostgresURL(const QString& database) {
    return database.startsWith(u"postgresql://") || database.startsWith(u"postgres://");
}

// SQL that differs between the two databases; everything else is written once for both.
QStringList schema(bool postgres) {
    // Fills %1 in the users and devices tables, where the database itself hands out the numeric
    // ids.
    const QString key = postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                 : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    const QString bytes = postgres ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    // Every statement says IF NOT EXISTS, so running the list again is harmless, but a changed
    // column here does not reach a table that already exists. In the shots table both %1 markers
    // are replaced by the single arg() call.
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS users (id %1, name TEXT NOT NULL UNIQUE, "
                       "password_hash TEXT NOT NULL, created BIGINT NOT NULL)")
            .arg(key),
        QStringLiteral("CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY, "
                       "user_id BIGINT NOT NULL, csrf TEXT NOT NULL, expires BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS pairings (challenge TEXT PRIMARY KEY, code TEXT NOT NULL "
                       "UNIQUE, platform TEXT NOT NULL, state INTEGER NOT NULL, user_id BIGINT, "
                       "created BIGINT NOT NULL, expires BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS devices (id %1, user_id BIGINT NOT NULL, token_hash TEXT "
                       "NOT NULL UNIQUE, platform TEXT NOT NULL, created BIGINT NOT NULL, last_seen BIGINT "
                       "NOT NULL, revoked INTEGER NOT NULL)")
            .arg(key),
        QStringLiteral("CREATE TABLE IF NOT EXISTS shots (id TEXT PRIMARY KEY, user_id BIGINT NOT NULL, "
                       "device_id BIGINT NOT NULL, created BIGINT NOT NULL, size BIGINT NOT NULL, "
                       "etag TEXT NOT NULL, png %1 NOT NULL, thumbnail %1)")
            .arg(bytes),
        QStringLiteral("CREATE INDEX IF NOT EXISTS shots_by_owner ON shots (user_id, created)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS devices_by_owner ON devices (user_id)"),
    };
}

} // namespace

// The parameter is moved from in the first initializer, so the later ones and the body read
// this->database instead. No connection is opened here; that waits for the first query on each
// thread.
Store::Store(QString database)
    : database(std::move(database)), isPostgres(isPostgresURL(this->database)),
      prefix(QStringLiteral("ombrix-store-%1-").arg(storeNumber++)) {
    if (!isPostgres) {
        // The file holds password hashes: only the service's own user may read it.
        const int fd =
            ::open(QFile::encodeName(this->database).constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        // Creating the file here, ahead of SQLite, is what gives a new file mode 0600. The
        // descriptor is closed at once because SQLite opens the path itself later.
        if (fd < 0)
            throw StoreError("cannot open the database file " + this->database.toStdString());
        ::close(fd);
    }
}

Store::~Store() = default;

// A QSqlDatabase connection may be used only on the thread that made it, so the thread id is part
// of the name, as in "ombrix-store-0-" followed by the id. The first call on a thread opens and
// configures the connection, and later calls find it by name.
QSqlDatabase Store::connection() {
    const QString name = prefix + QString::number(quintptr(QThread::currentThreadId()));
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name);
    QSqlDatabase db;
    if (isPostgres) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        const QUrl url(database);
        const QUrlQuery options(url);
        // libpq's own spelling: ?host=/run/postgresql names a socket folder.
        db.setHostName(options.hasQueryItem(QStringLiteral("host"))
                           ? options.queryItemValue(QStringLiteral("host"))
                           : url.host());
        // QUrl gives -1 when the URL names no port, and the driver's default then stays in place.
        if (url.port() > 0)
            db.setPort(url.port());
        db.setUserName(url.userName());
        db.setPassword(url.password());
        // The path keeps its leading slash, so "/shots" becomes the database name "shots".
        db.setDatabaseName(url.path().mid(1));
        if (options.hasQueryItem(QStringLiteral("sslmode")))
            db.setConnectOptions(QStringLiteral("sslmode=") +
                                 options.queryItemValue(QStringLiteral("sslmode")));
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(database);
        // Waits up to 10,000 ms for a lock held by another connection, such as one from a
        // different process, before a statement fails as busy.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    }
    if (!db.open())
        throw StoreError("cannot open the database: " + db.lastError().text().toStdString());
    if (!isPostgres) {
        QSqlQuery pragma(db);
        // With a write-ahead log, readers carry on while one connection writes, which is why run()
        // can leave SELECT statements outside the write lock.
        pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    return db;
}

// SQLite allows one writer at a time, so writes from this Store's threads queue on the mutex.
// PostgreSQL handles concurrent writers itself and gets an empty lock that holds nothing. The
// mutex must be recursive because completePairing() holds it while run() takes it again.
std::unique_lock<std::recursive_mutex> Store::writing() {
    return isPostgres ? std::unique_lock<std::recursive_mutex>() : std::unique_lock(writeLock);
}

QSqlQuery Store::run(const QString& sql, const QVariantList& values) {
    // The test is literal: a read must begin with exactly "SELECT", in capitals and with no
    // leading space, or it queues with the writes. The lock lasts until run() returns, so it
    // covers execution but not the caller's reading of the result.
    const auto lock = sql.startsWith(u"SELECT") ? std::unique_lock<std::recursive_mutex>() : writing();
    QSqlQuery query(connection());
    // Rows can be visited only once and in order, which spares the driver from caching them;
    // callers must stick to next().
    query.setForwardOnly(true);
    // PostgreSQL cannot prepare schema statements; they take no values anyway.
    if (values.isEmpty()) {
        if (!query.exec(sql))
            throw StoreError("query failed: " + query.lastError().text().toStdString());
        return query;
    }
    if (!query.prepare(sql))
        throw StoreError("cannot prepare: " + query.lastError().text().toStdString());
    // Values bind by position, so the list must follow the order of the question marks in the SQL.
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw StoreError("query failed: " + query.lastError().text().toStdString());
    return query;
}

// Safe to repeat on each start. The statements carry no values and so take the unprepared path in
// run().
void Store::migrate() {
    for (const QString& statement : schema(isPostgres))
        run(statement);
}

// A name already taken inserts no row and gives false rather than an exception, so the uniqueness
// check and the insert are one step even when two calls race.
bool Store::addUser(const QString& name, const QString& passwordHash, qint64 now) {
    return run(QStringLiteral("INSERT INTO users (name, password_hash, created) VALUES (?, ?, ?) "
                              "ON CONFLICT DO NOTHING"),
               {name, passwordHash, now})
               .numRowsAffected() == 1;
}

std::optional<Store::User> Store::user(const QString& name) {
    QSqlQuery query = run(QStringLiteral("SELECT id, name, password_hash FROM users WHERE name = ?"), {name});
    if (!query.next())
        return std::nullopt;
    return User{query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString()};
}

void Store::addSession(const QString& tokenHash, qint64 userId, const QString& csrf, qint64 expires) {
    run(QStringLiteral("INSERT INTO sessions (token_hash, user_id, csrf, expires) VALUES (?, ?, ?, ?)"),
        {tokenHash, userId, csrf, expires});
}

// The expiry is exclusive: a session with expires 1000 is found at 999 but not at 1000, whether or
// not purge() has removed the row yet.
std::optional<Store::Session> Store::session(const QString& tokenHash, qint64 now) {
    QSqlQuery query = run(QStringLiteral("SELECT s.user_id, u.name, s.csrf FROM sessions s JOIN users u ON "
                                         "u.id = s.user_id WHERE s.token_hash = ? AND s.expires > ?"),
                          {tokenHash, now});
    if (!query.next())
        return std::nullopt;
    return Session{query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString()};
}

void Store::removeSession(const QString& tokenHash) {
    run(QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"), {tokenHash});
}

// Gives false if either the challenge or the code is already present, including in an expired row
// that has not been purged. The new row starts in state 0 with no user.
bool Store::addPairing(const QString& challenge, const QString& code, const QString& platform, qint64 now,
                       qint64 expires) {
    return run(QStringLiteral("INSERT INTO pairings (challenge, code, platform, state, created, expires) "
                              "VALUES (?, ?, ?, 0, ?, ?) ON CONFLICT DO NOTHING"),
               {challenge, code, platform, now, expires})
               .numRowsAffected() == 1;
}

// The expiry is handed back untested, so the caller has to compare it with the current time. The
// numbers 0, 1 and 3 written in this file's SQL must agree with PairingState.
std::optional<Store::Pairing> Store::pairing(const QString& challenge) {
    QSqlQuery query =
        run(QStringLiteral("SELECT state, expires FROM pairings WHERE challenge = ?"), {challenge});
    if (!query.next())
        return std::nullopt;
    return Pairing{PairingState(query.value(0).toInt()), query.value(1).toLongLong()};
}

// The UPDATE checks and changes the row in one statement, so of two simultaneous answers only one
// gets done. The SELECT merely explains a failure: with expires 600 and now 600 the row is
// untouched and still pending, which gives expired, whereas an answered row gives used even after
// its expiry.
Store::Decision Store::decide(const QString& code, qint64 userId, bool accept, qint64 now) {
    const int state = int(accept ? PairingState::confirmed : PairingState::refused);
    if (run(QStringLiteral("UPDATE pairings SET state = ?, user_id = ? WHERE code = ? AND state = 0 AND "
                           "expires > ?"),
            {state, userId, code, now})
            .numRowsAffected() == 1)
        return Decision::done;
    QSqlQuery query = run(QStringLiteral("SELECT state FROM pairings WHERE code = ?"), {code});
    if (!query.next())
        return Decision::notFound;
    return query.value(0).toInt() == int(PairingState::pending) ? Decision::expired : Decision::used;
}

// State 3 marks a pairing that has already produced a device, and such a row is left alone.
// forgetPairing() removes the row in any state.
void Store::withdrawPairing(const QString& challenge) {
    run(QStringLiteral("DELETE FROM pairings WHERE challenge = ? AND state <> 3"), {challenge});
}

void Store::forgetPairing(const QString& challenge) {
    run(QStringLiteral("DELETE FROM pairings WHERE challenge = ?"), {challenge});
}

// Claims a confirmed pairing and creates its device as one transaction, so neither can exist
// without the other. Gives false if the pairing is absent or not in state 1.
bool Store::completePairing(const QString& challenge, qint64 now) {
    // Taken before the transaction begins and held past its end, so no other thread of this Store
    // writes in between.
    const auto lock = writing();
    QSqlDatabase db = connection();
    if (!db.transaction())
        throw StoreError("cannot begin: " + db.lastError().text().toStdString());
    try {
        // Moving state 1 to 3 is the claim: a second call for the same challenge changes no row
        // and therefore adds no second device. run() uses this same thread's connection, which
        // puts its statements inside the transaction.
        const bool mine =
            run(QStringLiteral("UPDATE pairings SET state = 3 WHERE challenge = ? AND state = 1"),
                {challenge})
                .numRowsAffected() == 1;
        // The pairing's challenge becomes the device's token_hash, so device() later finds the
        // device by the same value. The owner is the user_id that decide() stored.
        if (mine)
            run(QStringLiteral(
                    "INSERT INTO devices (user_id, token_hash, platform, created, last_seen, revoked) "
                    "SELECT user_id, challenge, platform, ?, ?, 0 FROM pairings WHERE challenge = ?"),
                {now, now, challenge});
        if (!db.commit())
            throw StoreError("cannot commit: " + db.lastError().text().toStdString());
        return mine;
    } catch (...) {
        // Undoes the claim as well, returning the pairing to state 1 so that the call can be tried
        // again.
        db.rollback();
        throw;
    }
}

// A revoked device is treated like an unknown one. With last_seen 1000, a call at 1059 only reads,
// and one at 1060 also writes the new time.
std::optional<Store::Device> Store::device(const QString& tokenHash, qint64 now) {
    QSqlQuery query =
        run(QStringLiteral("SELECT id, user_id, platform, created, last_seen FROM devices WHERE "
                           "token_hash = ? AND revoked = 0"),
            {tokenHash});
    if (!query.next())
        return std::nullopt;
    Device device{query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toString(),
                  query.value(3).toLongLong(), query.value(4).toLongLong()};
    // Once a minute is enough to tell the owner when a computer was last used.
    if (now - device.lastSeen >= 60)
        run(QStringLiteral("UPDATE devices SET last_seen = ? WHERE id = ?"), {now, device.id});
    // lastSeen still holds the value read above, even when the row has just been updated.
    return device;
}

// Newest first, with the id settling the order of devices created in the same second.
QVector<Store::Device> Store::devices(qint64 userId) {
    QSqlQuery query =
        run(QStringLiteral("SELECT id, user_id, platform, created, last_seen FROM devices WHERE "
                           "user_id = ? AND revoked = 0 ORDER BY created DESC, id DESC"),
            {userId});
    QVector<Device> found;
    while (query.next())
        found.append({query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toString(),
                      query.value(3).toLongLong(), query.value(4).toLongLong()});
    return found;
}

// Matching on user_id keeps one user from revoking another's device. The row stays, marked as
// revoked, and a second call gives false.
bool Store::revokeDevice(qint64 userId, qint64 deviceId) {
    return run(QStringLiteral("UPDATE devices SET revoked = 1 WHERE id = ? AND user_id = ? AND revoked = 0"),
               {deviceId, userId})
               .numRowsAffected() == 1;
}

// Gives false when the id is taken, leaving the existing image untouched. The size has its own
// column so that shots() can list it without loading the PNG, and the thumbnail starts as NULL.
bool Store::addShot(const QString& id, qint64 userId, qint64 deviceId, qint64 now, const QByteArray& png,
                    const QString& etag) {
    return run(QStringLiteral("INSERT INTO shots (id, user_id, device_id, created, size, etag, png) VALUES "
                              "(?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
               {id, userId, deviceId, now, qint64(png.size()), etag, png})
               .numRowsAffected() == 1;
}

// Looks up by id alone, with no owner involved, unlike thumbnail() and deleteShot().
std::optional<Store::Shot> Store::shot(const QString& id) {
    QSqlQuery query = run(QStringLiteral("SELECT png, etag FROM shots WHERE id = ?"), {id});
    if (!query.next())
        return std::nullopt;
    return Shot{query.value(0).toByteArray(), query.value(1).toString()};
}

QVector<Store::ShotInfo> Store::shots(qint64 userId) {
    QSqlQuery query = run(QStringLiteral("SELECT id, created, size FROM shots WHERE user_id = ? "
                                         "ORDER BY created DESC, id"),
                          {userId});
    QVector<ShotInfo> found;
    while (query.next())
        found.append({query.value(0).toString(), query.value(1).toLongLong(), query.value(2).toLongLong()});
    return found;
}

bool Store::deleteShot(qint64 userId, const QString& id) {
    return run(QStringLiteral("DELETE FROM shots WHERE id = ? AND user_id = ?"), {id, userId})
               .numRowsAffected() == 1;
}

// Two kinds of absence differ here: nullopt means this user has no such shot, while an empty array
// means the shot exists but no thumbnail has been stored.
std::optional<QByteArray> Store::thumbnail(qint64 userId, const QString& id) {
    QSqlQuery query =
        run(QStringLiteral("SELECT thumbnail FROM shots WHERE id = ? AND user_id = ?"), {id, userId});
    if (!query.next())
        return std::nullopt;
    return query.value(0).toByteArray();
}

// An id that no longer exists changes nothing and raises no error.
void Store::setThumbnail(const QString& id, const QByteArray& png) {
    run(QStringLiteral("UPDATE shots SET thumbnail = ? WHERE id = ?"), {png, id});
}

// Times are in seconds. Expired pairings stay for another day, so decide() can still answer
// expired or used instead of notFound; at now 200000, those with expires below 113600 go.
void Store::purge(qint64 now) {
    const qint64 dayAgo = now - 24 * 3600;
    run(QStringLiteral("DELETE FROM sessions WHERE expires < ?"), {now});
    run(QStringLiteral("DELETE FROM pairings WHERE expires < ?"), {dayAgo});
}
