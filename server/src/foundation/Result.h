#pragma once

#include "BasicResult.h"

#include <QString>

#include <utility>

// The value of an operation that can fail, or the text saying why it did:
// the same result type as the client's and the tools', with a text error.
//   Result<Order> order = ...;  if (!order) return failure(order.error());
template <typename T>
using Result = BasicResult<T, QString>;
using Failure = BasicFailure<QString>;

inline Failure failure(QString text)
{
    return Failure{std::move(text)};
}
