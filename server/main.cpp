/*
 * Turns the command line into one of two jobs on the same database: adding a user with a password,
 * or serving HTTP or HTTPS until a signal ends it. main blocks the stop signals, parses and checks
 * the configuration, starts libsodium and migrates the store, in that order, before either job
 * gets the store. Failures travel up as return values or exceptions and become the exit code: 2
 * for a bad configuration or user name, 1 for what fails later. Messages go to standard error, and
 * only the help text goes to standard output.
 */
#include "secrets.h"
#include "server_config.h"
#include "service.h"
#include "store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <csignal>
#include <cstdio>
#include <httplib.h>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

void say(const QString& text) {
    std::fputs((text + u'\n').toUtf8().constData(), stderr);
}

// With echo off, the terminal's settings are saved, changed for one line and put back. If standard
// input is no terminal, tcgetattr fails and the line is read plainly. End of input gives an empty
// string.
std::string readLine(bool echo) {
    termios saved{};
    const bool terminal = !echo && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        // Only ECHO is cleared; the terminal still delivers whole lines, so getline ends at Enter
        // as usual.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed either, so the next message would otherwise continue the
        // prompt's line.
        std::fputc('\n', stderr);
    }
    // Input with Windows line ends: "secret\r\n" arrives as "secret\r" and would give a different
    // password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The password from the terminal (asked twice, not shown), or one line of standard input.
std::optional<QByteArray> readPassword(const QString& name) {
    // From a pipe or a file there is no prompt and no repetition, which lets scripts add users.
    if (!::isatty(STDIN_FILENO))
        return QByteArray::fromStdString(readLine(true));
    std::fputs(QStringLiteral("Пароль для %1: ").arg(name).toUtf8().constData(), stderr);
    const std::string first = readLine(false);
    std::fputs("Ещё раз: ", stderr);
    if (readLine(false) != first) {
        say(QStringLiteral("Пароли не совпали."));
        return std::nullopt;
    }
    return QByteArray::fromStdString(first);
}

int addUser(Store& store, const QString& name) {
    static const QRegularExpression pattern(QStringLiteral(R"(^[\w.@-]{1,64}$)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // The name is checked before the password is asked for. With Unicode properties \w also
    // matches Cyrillic letters, so "Анна" passes, while a space or an empty name doesn't.
    if (!pattern.match(name).hasMatch()) {
        say(QStringLiteral("Имя — от 1 до 64 букв, цифр и знаков «.», «_», «-», «@»."));
        return 2;
    }
    const std::optional<QByteArray> password = readPassword(name);
    if (!password)
        return 1;
    // Counts UTF-16 units, not bytes: eight Cyrillic letters are 16 bytes but pass as 8. An empty
    // line from readPassword is refused here too.
    if (QString::fromUtf8(*password).size() < 8) {
        say(QStringLiteral("Пароль должен быть не короче 8 символов."));
        return 1;
    }
    // The store gets the hash, not the password; false is reported as a name already taken.
    if (!store.addUser(name, secrets::hashPassword(*password), QDateTime::currentSecsSinceEpoch())) {
        say(QStringLiteral("Владелец «%1» уже есть.").arg(name));
        return 1;
    }
    say(QStringLiteral("Владелец «%1» добавлен.").arg(name));
    return 0;
}

int serve(const ServerConfig& config, Store& store) {
    std::unique_ptr<httplib::Server> server;
    if (config.tls()) {
        server = std::make_unique<httplib::SSLServer>(config.tlsCert.toUtf8().constData(),
                                                      config.tlsKey.toUtf8().constData());
        if (!server->is_valid()) {
            say(QStringLiteral("Не удалось загрузить сертификат или ключ TLS (%1, %2).")
                    .arg(config.tlsCert, config.tlsKey));
            return 1;
        }
    } else {
        server = std::make_unique<httplib::Server>();
    }
    Service service(config, store);
    // The handlers are installed before the port is bound, so no request can arrive at a server
    // without them.
    service.install(*server);
    // The server takes ownership of the pool. A kept-alive connection holds one of the 16 threads
    // while it waits, hence the short keep-alive time below.
    server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    server->set_keep_alive_timeout(2);
    server->set_keep_alive_max_count(100);
    // Answers go out in two writes (head, body): without this, Nagle holds the second one back.
    server->set_tcp_nodelay(true);
    server->set_read_timeout(30);
    server->set_write_timeout(30);

    const std::string host = config.host().toStdString();
    // Port 0 lets the system choose, and bind_to_any_port returns the number chosen, which is the
    // one announced below. A failed bind leaves −1 either way.
    int port = config.port();
    if (port == 0)
        port = server->bind_to_any_port(host);
    else if (!server->bind_to_port(host, port))
        port = -1;
    if (port <= 0) {
        say(QStringLiteral("Не удалось занять адрес %1.").arg(config.listen));
        return 1;
    }

    // SIGTERM and SIGINT end the service: no new connections, running requests finish.
    sigset_t stopSignals;
    // Must name the same signals main blocks: sigwait needs them blocked, and one missing here
    // would stay pending without effect.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    std::thread([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        say(QStringLiteral("Получен сигнал %1, завершаем работу.").arg(signal));
        // Makes listen_after_bind return in the main thread, which then leaves serve normally.
        // Being an ordinary thread and not a signal handler, this one may call stop and print.
        server->stop();
    }).detach();

    say(QStringLiteral("ombrix-server слушает %1:%2 (%3), адрес сервиса %4, короткие ссылки https://%5/")
            .arg(config.host())
            .arg(port)
            .arg(config.tls() ? QStringLiteral("HTTPS") : QStringLiteral("HTTP"), config.effectivePublicURL(),
                 config.effectiveShortLinkHost()));
    // Blocks until the server stops; false means that listening failed, not that a signal came.
    const bool listened = server->listen_after_bind();
    say(QStringLiteral("ombrix-server остановлен."));
    return listened ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    // Signals are taken by one thread of ours, so every thread made from here on leaves them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // New threads inherit this mask, so it has to be set before anything that may start one.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    Invocation invocation;
    try {
        invocation =
            parseInvocation(QCoreApplication::arguments().mid(1), QStringLiteral("/etc/ombrix/server.conf"));
        // Answered before validation, so help is available even when the configuration is
        // incomplete.
        if (invocation.command == Invocation::Command::help) {
            std::fputs(helpText().toUtf8().constData(), stdout);
            return 0;
        }
        validate(invocation.config);
    } catch (const ConfigError& error) {
        std::fprintf(stderr, "ombrix-server: %s\n", error.what());
        return 2;
    }
    if (!secrets::initialise()) {
        say(QStringLiteral("ombrix-server: не удалось запустить libsodium."));
        return 1;
    }
    try {
        Store store(invocation.config.database);
        // Runs for both commands, so adding a user also works on a database the server has never
        // opened.
        store.migrate();
        if (invocation.command == Invocation::Command::userAdd)
            return addUser(store, invocation.userName);
        return serve(invocation.config, store);
    } catch (const StoreError& error) {
        std::fprintf(stderr, "ombrix-server: %s\n", error.what());
        return 1;
    }
}
