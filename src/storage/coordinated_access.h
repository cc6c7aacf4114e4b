#pragma once

#include "platform/errors.h"

#include <QString>
#include <QUrl>
#include <exception>
#include <functional>

// Runs `body` through a coordination call that may run its accessor once or not at all, and turns the
// outcome into a result: the body's own failure, or `notRunMessage` when the accessor never ran.
// The coordinator's own failures pass through as they are.
template <typename Coordinate>
void accessOnce(Coordinate&& coordinate, const std::function<void(const QUrl&)>& body,
                const QString& notRunMessage) {
    enum class Outcome { notRun, succeeded, failed };
    Outcome outcome = Outcome::notRun;
    std::exception_ptr error;
    coordinate([&](const QUrl& url) {
        try {
            body(url);
            outcome = Outcome::succeeded;
        } catch (...) {
            error = std::current_exception();
            outcome = Outcome::failed;
        }
    });
    if (outcome == Outcome::notRun)
        throw OmbrixError(notRunMessage);
    if (outcome == Outcome::failed)
        std::rethrow_exception(error);
}
