/*
 * Puts libsodium behind Qt types: tokens and codes come from its random generator, digests and
 * password hashes leave as text ready to store, and comparisons of secrets take constant time for
 * equal lengths.
 */
#include "secrets.h"

#include <sodium.h>
#include <stdexcept>

namespace secrets {

bool initialise() {
    return sodium_init() >= 0;
}

// The default 32 bytes give 43 characters: 44 in base64, less one padding sign.
QString randomToken(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), std::size_t(raw.size()));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomText(const QString& alphabet, int length) {
    QString text;
    text.reserve(length);
    // randombytes_uniform avoids the bias a plain remainder would have. The alphabet must not be
    // empty, as a character is read from it on each turn.
    for (int i = 0; i < length; ++i)
        text += alphabet[qsizetype(randombytes_uniform(uint32_t(alphabet.size())))];
    return text;
}

QString sha256Hex(const QByteArray& data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<unsigned long long>(data.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

// Lengths are compared first, because sodium_memcmp needs equal sizes. Two empty strings count as
// equal, so a caller must rule out an empty expected value itself.
bool equal(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    return x.size() == y.size() && sodium_memcmp(x.constData(), y.constData(), std::size_t(x.size())) == 0;
}

// The result carries its own salt and cost, so verifyPassword needs nothing else, and hashes made
// with other costs still verify.
QString hashPassword(const QByteArray& password) {
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.constData(), static_cast<unsigned long long>(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return QString::fromLatin1(hash);
}

bool verifyPassword(const QString& hash, const QByteArray& password) {
    const QByteArray stored = hash.toLatin1();
    return crypto_pwhash_str_verify(stored.constData(), password.constData(),
                                    static_cast<unsigned long long>(password.size())) == 0;
}

void verifyNothing(const QByteArray& password) {
    // Made on the first call and then reused; it needs a real hash, since a malformed one would be
    // rejected without the costly work.
    static const QString decoy = hashPassword(randomToken().toLatin1());
    verifyPassword(decoy, password);
}

} // namespace secrets
