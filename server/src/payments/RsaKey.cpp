/*
 * Reads RSA keys and uses them for SHA-256 signatures in base64, through OpenSSL's EVP calls.
 * parse accepts PEM or bare base64 DER and lets through only RSA keys of sufficient size.
 * signSha256 and verifySha256 report trouble only by an empty result or false, which is also what
 * an RsaKey without a key gives.
 */
#include "payments/RsaKey.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// Holds for both kinds in parse: 2048 bits pass, 2047 do not.
constexpr int kMinimumBits = 2048;

// Lets the unique_ptr free the context on each early return below.
struct ContextFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, ContextFree>;

EVP_PKEY *readPem(const QByteArray &text, RsaKey::Kind kind)
{
    // The BIO reads text in place without a copy, so text must outlive it; it is freed before the
    // return, and the key does not depend on it.
    BIO *bio = BIO_new_mem_buf(text.constData(), int(text.size()));
    if (!bio)
        return nullptr;
    EVP_PKEY *key = kind == RsaKey::Kind::Private ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                                                  : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

EVP_PKEY *readDer(const QByteArray &der, RsaKey::Kind kind)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    const long length = long(der.size());
    // d2i_AutoPrivateKey works out the private key's encoding itself. A public key is tried as
    // SubjectPublicKeyInfo first, then as a bare PKCS#1 RSA key.
    if (kind == RsaKey::Kind::Private)
        return d2i_AutoPrivateKey(nullptr, &bytes, length);
    EVP_PKEY *key = d2i_PUBKEY(nullptr, &bytes, length);
    if (!key) {
        // d2i calls can advance the pointer they are given, so the second try starts again from
        // the first byte.
        bytes = reinterpret_cast<const unsigned char *>(der.constData());
        key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &bytes, length);
    }
    return key;
}

} // namespace

Result<RsaKey> RsaKey::parse(const QByteArray &text, Kind kind)
{
    const QByteArray trimmed = text.trimmed();
    EVP_PKEY *key = nullptr;
    if (trimmed.startsWith("-----BEGIN")) {
        key = readPem(trimmed, kind);
    } else {
        QByteArray base64 = trimmed;
        // Key text is often wrapped into lines, and the strict decoder below would reject the
        // breaks. Any other foreign character still fails.
        base64.replace('\n', "").replace('\r', "").replace(' ', "");
        const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            key = readDer(*decoded, kind);
    }
    const char *what = kind == Kind::Private ? "private" : "public";
    if (!key)
        return failure(QStringLiteral("no RSA %1 key (PEM or base64) in the file").arg(QLatin1String(what)));
    // Owned from here on, so the two refusals below free the key.
    std::shared_ptr<EVP_PKEY> owned(key, EVP_PKEY_free);
    // An RSA-PSS key has another base id and is refused too.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        return failure(QStringLiteral("the %1 key is not an RSA key").arg(QLatin1String(what)));
    if (EVP_PKEY_get_bits(key) < kMinimumBits)
        return failure(QStringLiteral("the %1 key has fewer than %2 bits").arg(QLatin1String(what)).arg(kMinimumBits));
    RsaKey rsa;
    rsa.m_key = std::move(owned);
    return rsa;
}

QByteArray RsaKey::signSha256(const QByteArray &data) const
{
    if (!m_key)
        return {};
    DigestContext context(EVP_MD_CTX_new());
    // EVP_DigestSign runs twice: with no buffer it only tells the largest size, then it signs and
    // sets the true length, to which the array is cut. A 2048-bit key gives 256 bytes, 344
    // characters in base64.
    size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, m_key.get()) != 1
        || EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char *>(data.constData()),
                          size_t(data.size()))
            != 1)
        return {};
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
        != 1)
        return {};
    signature.resize(qsizetype(length));
    return signature.toBase64();
}

bool RsaKey::verifySha256(const QByteArray &data, const QByteArray &signatureBase64) const
{
    if (!m_key)
        return false;
    // Strict, so a stray character makes the signature fail and is not skipped over.
    const auto decoded = QByteArray::fromBase64Encoding(signatureBase64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return false;
    const QByteArray *signature = &decoded.decoded;
    DigestContext context(EVP_MD_CTX_new());
    // Compared with 1, not tested for truth: a mismatch gives 0, but an error can give a negative
    // number, which would count as true.
    return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, m_key.get()) == 1
        && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature->constData()),
                            size_t(signature->size()), reinterpret_cast<const unsigned char *>(data.constData()),
                            size_t(data.size()))
        == 1;
}
