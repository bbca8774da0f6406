#pragma once

#include "platform/ISecretStore.h"

#include <QHash>

// A secret store in memory; `available = false` makes it behave like a
// platform store that cannot be reached.
class MemorySecretStore final : public ISecretStore
{
public:
    QCoro::Task<ReadResult> read(const QString &key) override
    {
        if (!available)
            co_return ReadResult{false, std::nullopt};
        if (!entries.contains(key))
            co_return ReadResult{true, std::nullopt};
        co_return ReadResult{true, entries.value(key)};
    }
    QCoro::Task<bool> write(const QString &key, const QString &value) override
    {
        if (available)
            entries.insert(key, value);
        co_return available;
    }
    QCoro::Task<bool> remove(const QString &key) override
    {
        if (available)
            entries.remove(key);
        co_return available;
    }

    bool available = true;
    QHash<QString, QString> entries;
};
