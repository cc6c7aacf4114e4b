/*
 * Turns a settings file and command-line arguments into a ServerConfig and derives the addresses
 * the service shows to others. parseInvocation gathers the flags first, applies the file over the
 * built-in defaults and lays the flags on top, so a flag wins wherever it stands. File and flags
 * find their target through the same field lookup and therefore know the same names. Checking how
 * the values fit together is left to validate, a separate step, and mistakes leave as ConfigError
 * with a text for the operator.
 */
#include "server_config.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace {

// The settings a file and the command line both know, by their common name.
QString* field(ServerConfig& config, const QString& name) {
    // The pointer leads into `config` and lives as long as it does; an unknown name gives null,
    // which callers must check. A setting added here works both in the file and as a flag.
    // "config" is absent, so a settings file cannot name another one.
    if (name == u"listen")
        return &config.listen;
    if (name == u"database")
        return &config.database;
    if (name == u"short-link-host")
        return &config.shortLinkHost;
    if (name == u"public-url")
        return &config.publicURL;
    if (name == u"tls-cert")
        return &config.tlsCert;
    if (name == u"tls-key")
        return &config.tlsKey;
    return nullptr;
}

QString readConfigFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ConfigError(QStringLiteral("Не удалось прочитать файл настроек %1: %2")
                              .arg(path, file.errorString())
                              .toStdString());
    return QString::fromUtf8(file.readAll());
}

// "host:port" or "[v6]:port".
std::pair<QString, int> splitListen(const QString& listen) {
    // Group 1 is a bracketed IPv6 host without its brackets, group 2 any other host, group 3 the
    // port. "[::1]:8080" gives "::1" and 8080, while "::1:8080" is refused because a host outside
    // brackets may not contain a colon.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(?:\[([0-9A-Fa-f:.]+)\]|([^:\[\]]+)):(\d{1,5})$)"));
    const QRegularExpressionMatch match = pattern.match(listen);
    const int port = match.hasMatch() ? match.captured(3).toInt() : -1;
    // Five digits always fit an int but can exceed the port range: 99999 matches the pattern and
    // is refused here. Port 0 is let through.
    if (!match.hasMatch() || port > 65535)
        throw ConfigError(QStringLiteral("Адрес --listen должен иметь вид АДРЕС:ПОРТ, а не «%1».")
                              .arg(listen)
                              .toStdString());
    return {match.captured(1).isEmpty() ? match.captured(2) : match.captured(1), port};
}

} // namespace

QString ServerConfig::host() const {
    return splitListen(listen).first;
}

int ServerConfig::port() const {
    return splitListen(listen).second;
}

// One trailing slash is cut, so that callers can append paths that begin with a slash. Without a
// configured URL the listen address is used, with the scheme following from whether a certificate
// is set.
QString ServerConfig::effectivePublicURL() const {
    if (!publicURL.isEmpty())
        return publicURL.endsWith(u'/') ? publicURL.chopped(1) : publicURL;
    const QString host = this->host();
    // splitListen took the brackets off an IPv6 host; without them the port could not be told from
    // the address.
    const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
    return (tls() ? QStringLiteral("https://") : QStringLiteral("http://")) + shown + u':' +
           QString::number(port());
}

QString ServerConfig::effectiveShortLinkHost() const {
    if (!shortLinkHost.isEmpty())
        return shortLinkHost;
    // The authority includes a port written in the URL, so short links keep it.
    return QUrl(effectivePublicURL()).authority();
}

// Works line by line straight on `config`: lines before a faulty one have already taken effect
// when the error is thrown, and of two lines with the same key the later wins.
void applyConfigText(ServerConfig& config, const QString& text, const QString& origin) {
    int number = 0;
    for (const QString& raw : text.split(u'\n')) {
        ++number;
        // Trimming also removes the carriage return of Windows line endings. A "#" marks a comment
        // just at the start of a line; inside a value it is kept.
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // The first "=" splits the line, so a value may contain more of them, as a connection
        // string can. A line that begins with "=" has no name and is refused, whereas an empty
        // value is accepted and replaces the default.
        const qsizetype equals = line.indexOf(u'=');
        QString* target = equals > 0 ? field(config, line.left(equals).trimmed()) : nullptr;
        if (!target)
            throw ConfigError(QStringLiteral("%1, строка %2: непонятная настройка «%3».")
                                  .arg(origin)
                                  .arg(number)
                                  .arg(line)
                                  .toStdString());
        *target = line.mid(equals + 1).trimmed();
    }
}

Invocation parseInvocation(const QStringList& arguments, const QString& defaultConfigFile) {
    Invocation invocation;
    std::optional<QString> configFile;
    // Held back until the file has been read, which would otherwise overwrite them.
    QList<std::pair<QString, QString>> overrides;
    QStringList positional;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Help ends the parsing at once: no settings file is read, and mistakes further along are
        // not reported.
        if (argument == u"--help" || argument == u"-h") {
            invocation.command = Invocation::Command::help;
            return invocation;
        }
        // An argument with a single dash also lands here and is later refused as an unknown
        // command.
        if (!argument.startsWith(u"--")) {
            positional << argument;
            continue;
        }
        QString name = argument.mid(2);
        QString value;
        // Both "--name=value" and "--name value" are accepted. In the second form the next
        // argument is taken whatever it looks like, so "--listen --help" makes "--help" the
        // address.
        if (const qsizetype equals = name.indexOf(u'='); equals >= 0) {
            value = name.mid(equals + 1);
            name.truncate(equals);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            throw ConfigError(QStringLiteral("Для %1 не указано значение.").arg(argument).toStdString());
        }
        if (name == u"config") {
            configFile = value;
            continue;
        }
        // A throwaway config, used just to learn whether the name exists, so that an unknown flag
        // is reported before any file is opened.
        ServerConfig probe;
        if (!field(probe, name))
            throw ConfigError(
                QStringLiteral("Неизвестный параметр %1 (см. --help).").arg(argument).toStdString());
        overrides.append({name, value});
    }

    if (positional.size() == 3 && positional[0] == u"user" && positional[1] == u"add") {
        invocation.command = Invocation::Command::userAdd;
        invocation.userName = positional[2];
    } else if (!positional.isEmpty()) {
        throw ConfigError(
            QStringLiteral("Непонятная команда «%1» (см. --help).").arg(positional.join(u' ')).toStdString());
    }

    // A file named with --config must be readable or the start fails; the default one is skipped
    // when it does not exist.
    if (configFile)
        applyConfigText(invocation.config, readConfigFile(*configFile), *configFile);
    else if (QFile::exists(defaultConfigFile))
        applyConfigText(invocation.config, readConfigFile(defaultConfigFile), defaultConfigFile);
    // field cannot return null here, as each name was checked against the probe. A flag given
    // twice keeps its last value.
    for (const auto& [name, value] : overrides)
        *field(invocation.config, name) = value;
    return invocation;
}

void validate(const ServerConfig& config) {
    // Called for its exception alone: a malformed listen address throws even when a public URL is
    // set and would hide it.
    config.port();
    // True when exactly one of the two is set; both empty means plain HTTP.
    if (config.tlsCert.isEmpty() != config.tlsKey.isEmpty())
        throw ConfigError("Для TLS нужны оба файла: --tls-cert и --tls-key.");
    const QUrl publicURL(config.effectivePublicURL());
    if (!publicURL.isValid() || (publicURL.scheme() != u"https" && publicURL.scheme() != u"http") ||
        publicURL.host().isEmpty())
        throw ConfigError(QStringLiteral("Адрес --public-url «%1» должен начинаться с https:// или http://.")
                              .arg(config.publicURL)
                              .toStdString());
    // Accepts a name or a bracketed IPv6 address, each with an optional port. The value is pasted
    // between the scheme and the path of short links, so a slash, a space or user details must not
    // pass.
    static const QRegularExpression hostPattern(
        QStringLiteral(R"(^[A-Za-z0-9.-]+(:\d{1,5})?$|^\[[0-9A-Fa-f:.]+\](:\d{1,5})?$)"));
    if (!hostPattern.match(config.effectiveShortLinkHost()).hasMatch())
        throw ConfigError(QStringLiteral("Хост коротких ссылок «%1» должен быть именем хоста (и портом).")
                              .arg(config.effectiveShortLinkHost())
                              .toStdString());
    if (config.database.isEmpty())
        throw ConfigError("Не указана база данных (--database).");
}

// Defaults are written out by hand here and have to follow the initialisers in ServerConfig.
QString helpText() {
    return QStringLiteral(
        "Использование:\n"
        "  ombrix-server [ПАРАМЕТРЫ]                 запустить сервис публикации\n"
        "  ombrix-server [ПАРАМЕТРЫ] user add ИМЯ    добавить владельца (пароль — с терминала\n"
        "                                            или одной строкой со стандартного ввода)\n"
        "\n"
        "Параметры (те же имена без «--» действуют в файле настроек, строками «имя = значение»):\n"
        "  --config ФАЙЛ            файл настроек (по умолчанию /etc/ombrix/server.conf, если он есть)\n"
        "  --listen АДРЕС:ПОРТ      где принимать соединения (по умолчанию 127.0.0.1:8080)\n"
        "  --database ПУТЬ          файл SQLite (по умолчанию /var/lib/ombrix/ombrix.sqlite)\n"
        "  --database postgresql://ПОЛЬЗОВАТЕЛЬ:ПАРОЛЬ@ХОСТ:ПОРТ/БАЗА\n"
        "                           общая база PostgreSQL для нескольких экземпляров\n"
        "  --short-link-host ХОСТ   хост коротких ссылок https://ХОСТ/_… (по умолчанию хост --public-url)\n"
        "  --public-url URL         адрес сервиса, как его видят браузер и программа\n"
        "  --tls-cert ФАЙЛ          сертификат TLS (PEM); без него — обычный HTTP за обратным прокси\n"
        "  --tls-key ФАЙЛ           закрытый ключ TLS (PEM)\n"
        "  --help                   эта справка\n");
}
