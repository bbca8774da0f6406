#pragma once

#include <QCoroTask>

#include <optional>
#include <utility>

// QCoro::waitFor() for a task whose value has no default (a Result<T>):
// runs the task's event loop until it ends and hands back what it returned.
template <typename T>
T waitForResult(QCoro::Task<T> task)
{
    std::optional<T> value;
    QCoro::waitFor([](QCoro::Task<T> running, std::optional<T> &out) -> QCoro::Task<> {
        out.emplace(co_await std::move(running));
    }(std::move(task), value));
    return std::move(*value);
}
