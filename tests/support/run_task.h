#pragma once

#include <QCoroTask>
#include <exception>
#include <optional>

namespace detail {
// A task's outcome as a plain value. (A Task that returns a bare exception_ptr would be taken by QCoro for a
// failed task.)
template <typename T> struct Settled {
    std::optional<T> value;
    std::exception_ptr failure;
};

template <typename T> QCoro::Task<Settled<T>> settle(QCoro::Task<T> task) {
    Settled<T> settled;
    try {
        settled.value = co_await task;
    } catch (...) {
        settled.failure = std::current_exception();
    }
    co_return settled;
}

inline QCoro::Task<bool> finished(QCoro::Task<> task) {
    co_await task;
    co_return true;
}
} // namespace detail

// Runs a task to its end in a nested event loop and returns its result or throws its error. (QCoro::waitFor
// alone never returns when the task throws.)
template <typename T> T runTask(QCoro::Task<T> task) {
    detail::Settled<T> settled = QCoro::waitFor(detail::settle(std::move(task)));
    if (settled.failure)
        std::rethrow_exception(settled.failure);
    return std::move(*settled.value);
}

inline void runTask(QCoro::Task<> task) {
    runTask(detail::finished(std::move(task)));
}
