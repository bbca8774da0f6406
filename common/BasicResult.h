#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// What went wrong, as handed to a result: `return BasicFailure<E>{why};`.
template <typename E>
struct BasicFailure {
    E error;
};

// The outcome of an operation that can fail: its value, or the error that
// kept it from one. Free of Qt, so that plain C++ tools share it; the
// client's code uses Result<T> (Result.h), whose error is a text.
template <typename T, typename E>
class [[nodiscard]] BasicResult
{
public:
    BasicResult(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    BasicResult(BasicFailure<E> failure)
        : m_state(std::in_place_index<1>, std::move(failure.error))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only on success.
    const T &value() const & { return std::get<0>(m_state); }
    T &value() & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    const T &operator*() const & { return value(); }
    const T *operator->() const { return &value(); }
    // What went wrong; on success an empty E, so that a check's message may
    // name the error whichever way the operation went.
    const E &error() const
    {
        if (const E *failed = std::get_if<1>(&m_state))
            return *failed;
        static const E none{};
        return none;
    }

private:
    std::variant<T, E> m_state;
};

// An operation with nothing to hand back but whether it worked.
template <typename E>
class [[nodiscard]] BasicResult<void, E>
{
public:
    BasicResult() = default;
    BasicResult(BasicFailure<E> failure)
        : m_error(std::move(failure.error))
    {
    }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    // What went wrong; on success an empty E.
    const E &error() const
    {
        static const E none{};
        return m_error ? *m_error : none;
    }

private:
    std::optional<E> m_error;
};
