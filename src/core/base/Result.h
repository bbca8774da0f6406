#pragma once

#include "BasicResult.h"

#include <QString>

// The client's result type: a value, or the text of what went wrong, for
// the log or the user. Result<> carries no value.
//   Result<QString> dir = ...;  if (!dir) log(dir.error());
//   return Failure{QStringLiteral("...")};
template <typename T = void>
using Result = BasicResult<T, QString>;
using Failure = BasicFailure<QString>;
