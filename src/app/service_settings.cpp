#include "service_settings.h"

#include "build_config.h"
#include "platform/user_defaults.h"

#include <algorithm>

namespace {

bool isServiceURL(const QUrl& url) {
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() && url.userInfo().isEmpty() &&
           !url.hasQuery() && !url.hasFragment();
}

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool isNameCharacter(QChar c) {
    return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'.' || c == u'-');
}

bool isAddressCharacter(QChar c) {
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':' || c == u'.';
}

// A host name, or an address in brackets, with an optional port of up to five digits. Checked by hand: a
// regular expression would load and compile the pattern engine at every start, for a setting that is
// almost never there.
bool isHost(QStringView host) {
    qsizetype end = 0;
    if (host.startsWith(u'[')) {
        end = host.indexOf(u']');
        if (end < 2 || !std::all_of(host.begin() + 1, host.begin() + end, isAddressCharacter))
            return false;
        ++end;
    } else {
        while (end < host.size() && isNameCharacter(host[end]))
            ++end;
        if (end == 0)
            return false;
    }
    if (end == host.size())
        return true;
    const QStringView port = host.mid(end + 1);
    return host[end] == u':' && !port.isEmpty() && port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), isDigit);
}

} // namespace

ServiceSettings ServiceSettings::read(const platform::UserDefaults& defaults) {
    ServiceSettings settings{
        QUrl(QString::fromUtf8(buildconfig::serviceURL)), QString::fromUtf8(buildconfig::shortLinkHost), {}};
    QUrl url(defaults.object(serviceURLKey).toString().trimmed());
    if (isServiceURL(url)) {
        QString path = url.path();
        while (path.endsWith(u'/'))
            path.chop(1);
        url.setPath(path);
        settings.serviceURL = url;
        settings.shortLinkHost = url.authority();
    }
    const QString host = defaults.object(shortLinkHostKey).toString().trimmed();
    if (isHost(host))
        settings.shortLinkHost = host;
    settings.certificateAuthorityFile = defaults.object(certificateAuthorityKey).toString().trimmed();
    return settings;
}
