#pragma once

#include "platform/ISecretStore.h"
#include "base/SerialQueue.h"

// The secure credential store through QtKeychain: the Keychain on macOS, the
// Secret Service on Linux. Jobs run one at a time so that a write followed by
// a removal of the same key lands in that order.
class KeychainSecretStore final : public ISecretStore
{
public:
    static constexpr auto kDefaultService = "yundo-vpn";

    explicit KeychainSecretStore(QString service = QString::fromLatin1(kDefaultService));

    QCoro::Task<Result<std::optional<QString>>> read(const QString &key) override;
    QCoro::Task<Result<>> write(const QString &key, const QString &value) override;
    QCoro::Task<Result<>> remove(const QString &key) override;

private:
    QString m_service;
    SerialQueue m_jobs;
};
