#pragma once

#include "base/Result.h"

#include <QString>
#include <QCoroTask>

#include <optional>

// The platform's secure credential store. Every operation completes; a store
// that cannot be reached reports a failure (its kind, never a key or a value),
// never throws.
class ISecretStore
{
public:
    virtual ~ISecretStore() = default;

    // The entry's value, or nothing when the store holds no such entry.
    virtual QCoro::Task<Result<std::optional<QString>>> read(const QString &key) = 0;
    virtual QCoro::Task<Result<>> write(const QString &key, const QString &value) = 0;
    // Succeeds also when there was no such entry.
    virtual QCoro::Task<Result<>> remove(const QString &key) = 0;
};
