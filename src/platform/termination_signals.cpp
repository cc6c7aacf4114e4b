#include "termination_signals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::array handled{SIGTERM, SIGINT};

// The handler may only do what is async-signal-safe: it writes the signal's number into the pipe, and the
// event loop does the rest.
std::atomic<int> writeEnd{-1};
struct sigaction previous[std::size(handled)];
bool installed[std::size(handled)];

void onSignal(int signal) {
    const int saved = errno;
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const char number = char(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = saved;
}

void restorePrevious() {
    for (size_t i = 0; i < handled.size(); ++i) {
        if (installed[i])
            ::sigaction(handled[i], &previous[i], nullptr);
        installed[i] = false;
    }
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // Non-blocking on both ends: a handler never waits on a full pipe, and draining never waits on an empty
    // one.
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    writeEnd.store(pipe[1]);
    notifier = std::make_unique<QSocketNotifier>(pipe[0], QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::drain);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume, so no other code has to expect EINTR because of us.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < handled.size(); ++i) {
        // A signal the starter chose to ignore (a background job's Ctrl+C, nohup) stays ignored.
        installed[i] = ::sigaction(handled[i], nullptr, &previous[i]) == 0 &&
                       previous[i].sa_handler != SIG_IGN && ::sigaction(handled[i], &action, nullptr) == 0;
    }
}

TerminationSignals::~TerminationSignals() {
    if (pipe[0] < 0)
        return;
    restorePrevious();
    writeEnd.store(-1);
    notifier.reset();
    ::close(pipe[0]);
    ::close(pipe[1]);
}

void TerminationSignals::drain() {
    char numbers[16];
    ssize_t n;
    int first = 0;
    while ((n = ::read(pipe[0], numbers, sizeof numbers)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0 && first == 0)
            first = numbers[0];
    }
    if (first == 0 || delivered)
        return;
    delivered = true;
    restorePrevious();
    emit received(first);
}

} // namespace platform
