/*
 * Makes and checks the texts used in pairing: a random verifier, the hash that stands for it, and
 * the code in the form shown to the user. The functions share no changing state.
 */
#include "pairing.h"

#include "platform/errors.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <array>
#include <cerrno>
#include <sys/random.h>

namespace pairing {

QString makeVerifier() {
    std::array<char, 32> bytes{};
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // continues after the bytes already filled.
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw OmbrixError(QStringLiteral("Не удалось создать код подключения."));
        filled += std::size_t(got);
    }
    return QString::fromLatin1(QByteArray(bytes.data(), bytes.size()).toHex());
}

QString challenge(const QString& verifier) {
    return QString::fromLatin1(
        QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool isPairingCode(const QString& code) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"[0-9A-F]{12}"));
    return pattern.match(code).hasMatch();
}

QString shownCode(const QString& code) {
    // 0123456789AB becomes 0123–4567–89AB. The cuts assume twelve characters, so isPairingCode
    // comes first.
    return code.mid(0, 4) + u'–' + code.mid(4, 4) + u'–' + code.mid(8, 4);
}

} // namespace pairing
