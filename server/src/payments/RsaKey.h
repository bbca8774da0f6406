#pragma once

#include "foundation/Result.h"

#include <QByteArray>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

// An RSA key for SHA256withRSA (PKCS#1 v1.5) signatures, through OpenSSL's EVP
// interface. Reads PEM, or the bare base64 DER that payment platforms' key
// tools write (PKCS#8 or PKCS#1 for a private key, SubjectPublicKeyInfo for a
// public one). Signing and verifying only read the key, so one key may serve
// several threads.
class RsaKey
{
public:
    enum class Kind { Private, Public };

    // Refuses anything but an RSA key of at least 2048 bits of the kind asked for.
    static Result<RsaKey> parse(const QByteArray &text, Kind kind);

    bool isNull() const { return !m_key; }

    // The signature of the bytes, base64; empty when signing failed.
    QByteArray signSha256(const QByteArray &data) const;
    // Whether the base64 signature is this key's over the bytes (a private key verifies too).
    bool verifySha256(const QByteArray &data, const QByteArray &signatureBase64) const;

private:
    std::shared_ptr<EVP_PKEY> m_key;
};
