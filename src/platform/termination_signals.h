#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace platform {

// Turns SIGTERM and SIGINT into a Qt signal on the thread that owns this object, so that a log-out, a
// service manager or Ctrl+C in a terminal ends the program through the same orderly path as its own Quit
// command. The first signal is delivered; from then on the system's default applies again, so a second
// one ends a termination that does not finish. One object at a time; the old dispositions come back when
// it goes.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

signals:
    void received(int signal);

private:
    void drain();

    int pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    bool delivered = false;
};

} // namespace platform
