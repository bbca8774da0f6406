#pragma once

#include <QString>
#include <QCoroTask>

#include <optional>

// The platform's secure credential store. Every operation completes; a store
// that cannot be reached reports failure, never throws.
class ISecretStore
{
public:
    virtual ~ISecretStore() = default;

    struct ReadResult {
        bool ok = false;                // false: the store could not be read
        std::optional<QString> value;   // absent when ok and no entry exists
    };

    virtual QCoro::Task<ReadResult> read(const QString &key) = 0;
    virtual QCoro::Task<bool> write(const QString &key, const QString &value) = 0;
    virtual QCoro::Task<bool> remove(const QString &key) = 0;
};
