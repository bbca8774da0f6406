/*
 * Keeps secrets in a public hash that a test can fill and inspect directly. Each operation checks
 * `available` first and fails without touching the entries, so they are still there when the store
 * is made available again.
 */
#pragma once

#include "platform/ISecretStore.h"

#include <QHash>

// A secret store in memory; `available = false` makes it behave like a
// platform store that cannot be reached.
class MemorySecretStore final : public ISecretStore
{
public:
    QCoro::Task<Result<std::optional<QString>>> read(const QString &key) override
    {
        if (!available)
            co_return Failure{QStringLiteral("unavailable")};
        // A missing key is a success with no value, distinct both from a failure and from a stored
        // empty string.
        if (!entries.contains(key))
            co_return std::optional<QString>();
        co_return std::optional<QString>(entries.value(key));
    }
    QCoro::Task<Result<>> write(const QString &key, const QString &value) override
    {
        if (!available)
            co_return Failure{QStringLiteral("unavailable")};
        entries.insert(key, value);
        co_return Result<>();
    }
    QCoro::Task<Result<>> remove(const QString &key) override
    {
        if (!available)
            co_return Failure{QStringLiteral("unavailable")};
        entries.remove(key);
        co_return Result<>();
    }

    bool available = true;
    QHash<QString, QString> entries;
};
