#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Every failure the program reports is one of these; a caller shows `localizedDescription()` as it comes.
class Error : public std::exception {
public:
    virtual QString localizedDescription() const = 0;
    const char* what() const noexcept override;

private:
    mutable QByteArray utf8;
};

// The program's own failure: the whole Russian message the user reads, and nothing else.
class OmbrixError : public Error {
public:
    explicit OmbrixError(QString message) : errorDescription(std::move(message)) {}

    QString localizedDescription() const override { return errorDescription; }
    QString failureReason() const { return {}; }
    QString recoverySuggestion() const { return {}; }
    QString helpAnchor() const { return {}; }

    QString errorDescription;
};

namespace platform {

// A failure of the operating system or a library, carrying its own message (and errno where there is one).
class PlatformError : public Error {
public:
    explicit PlatformError(QString message, int code = 0) : message(std::move(message)), code(code) {}

    // `action` names what failed, e.g. "Не удалось создать папку «Скриншоты»"; the reason follows it.
    static PlatformError fromErrno(int err, const QString& action);

    QString localizedDescription() const override { return message; }

    QString message;
    int code = 0;
};

// A wait that the user or the program abandoned.
class CancellationError : public Error {
public:
    QString localizedDescription() const override;
};

// The system's reason for an errno value, in the interface's language where we know it.
QString describeErrno(int err);

} // namespace platform
