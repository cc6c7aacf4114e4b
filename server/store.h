#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <mutex>
#include <optional>
#include <stdexcept>

class QSqlDatabase;
class QSqlQuery;

// A failure of the database itself; the request that met it is answered 500.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Everything the service keeps, in one database: SQLite (a file) or PostgreSQL (shared by several
// instances). Safe to use from any thread: each thread talks through a connection of its own. Times are
// seconds since the epoch; secrets are kept only as their SHA-256.
class Store {
public:
    struct User {
        qint64 id = 0;
        QString name;
        QString passwordHash;
    };
    struct Session {
        qint64 userId = 0;
        QString userName;
        QString csrf;
    };
    enum class PairingState { pending = 0, confirmed = 1, refused = 2, completed = 3 };
    struct Pairing {
        PairingState state = PairingState::pending;
        qint64 expires = 0;
    };
    enum class Decision { done, notFound, expired, used };
    struct Device {
        qint64 id = 0;
        qint64 userId = 0;
        QString platform;
        qint64 created = 0;
        qint64 lastSeen = 0;
    };
    struct ShotInfo {
        QString id;
        qint64 created = 0; // microseconds since the epoch
        qint64 size = 0;
    };
    struct Shot {
        QByteArray png;
        QString etag;
    };

    // `database`: a path of an SQLite file, or a postgresql:// URL.
    explicit Store(QString database);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Creates what is missing; run once at start.
    void migrate();

    bool addUser(const QString& name, const QString& passwordHash, qint64 now);
    std::optional<User> user(const QString& name);

    void addSession(const QString& tokenHash, qint64 userId, const QString& csrf, qint64 expires);
    std::optional<Session> session(const QString& tokenHash, qint64 now);
    void removeSession(const QString& tokenHash);

    // False when the challenge or the code is already taken.
    bool addPairing(const QString& challenge, const QString& code, const QString& platform, qint64 now,
                    qint64 expires);
    std::optional<Pairing> pairing(const QString& challenge);
    // The owner confirms (or refuses) the pending pairing with this code.
    Decision decide(const QString& code, qint64 userId, bool accept, qint64 now);
    void withdrawPairing(const QString& challenge);
    // Turns a confirmed pairing into a device whose credential hash is the challenge; false when another
    // request did so first or the pairing is no longer confirmed.
    bool completePairing(const QString& challenge, qint64 now);
    void forgetPairing(const QString& challenge);

    std::optional<Device> device(const QString& tokenHash, qint64 now);
    QVector<Device> devices(qint64 userId);
    bool revokeDevice(qint64 userId, qint64 deviceId);

    // False when the id is taken. `now` in microseconds.
    bool addShot(const QString& id, qint64 userId, qint64 deviceId, qint64 now, const QByteArray& png,
                 const QString& etag);
    std::optional<Shot> shot(const QString& id);
    QVector<ShotInfo> shots(qint64 userId);
    bool deleteShot(qint64 userId, const QString& id);
    std::optional<QByteArray> thumbnail(qint64 userId, const QString& id);
    void setThumbnail(const QString& id, const QByteArray& png);

    // Drops sessions and pairings that ended more than a day ago.
    void purge(qint64 now);

private:
    QSqlDatabase connection();
    QSqlQuery run(const QString& sql, const QVariantList& values = {});
    // SQLite takes one writer at a time: writers of this process queue here instead of sleeping in
    // SQLite's busy handler. PostgreSQL needs no such lock.
    std::unique_lock<std::recursive_mutex> writing();

    const QString database;
    const bool isPostgres;
    const QString prefix;
    std::recursive_mutex writeLock;
};
