#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <qcoro/qcorotask.h>

// The desktop portal (xdg-desktop-portal): the system's own way to let a program read the screen or bind
// a global shortcut on Wayland.
namespace platform::portal {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");

// How a portal request ended.
struct Answer {
    enum class Status {
        success,   // response 0
        cancelled, // response 1: the user dismissed it
        refused,   // response 2 or anything else: denied or failed
        timedOut,  // no response in time
        unreachable // no portal, or the call itself failed
    };
    Status status = Status::refused;
    QVariantMap results;
    // The bus's own message when the call failed.
    QString error;
};

// Calls a portal method whose last argument is its options and waits for the answer, which comes as the
// Response signal of a Request object on a path the caller can predict from its handle_token. It listens
// there before calling: a portal may answer before its reply to the call arrives. Only the portal's own
// Response counts. The timeout covers the call and the wait; a request left unanswered is closed.
QCoro::Task<Answer> request(QDBusConnection bus, QString interface, QString method, QVariantList arguments,
                            QVariantMap options, std::chrono::milliseconds timeout);

// The portal's version of an interface; 0 when it does not offer the interface or does not answer within
// the timeout.
uint interfaceVersion(const QDBusConnection& bus, const QString& interface, std::chrono::milliseconds timeout);

// A fresh token for a request or session path element.
QString newToken();

} // namespace platform::portal
