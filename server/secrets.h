#pragma once

#include <QByteArray>
#include <QString>

// Random values, digests and password hashes, all through libsodium.
namespace secrets {

// Must run once before anything else here; false when libsodium cannot start.
bool initialise();

// `bytes` random bytes as unpadded base64url.
QString randomToken(int bytes = 32);
// `length` characters drawn uniformly from `alphabet`.
QString randomText(const QString& alphabet, int length);

QString sha256Hex(const QByteArray& data);
bool equal(const QString& a, const QString& b);

// Argon2id in libsodium's own string form (algorithm, parameters and salt inside).
QString hashPassword(const QByteArray& password);
bool verifyPassword(const QString& hash, const QByteArray& password);
// Spends the time of a verification, so that an unknown name answers as slowly as a wrong password.
void verifyNothing(const QByteArray& password);

} // namespace secrets
