/*
 * Hashes and checks passwords, and makes the random tokens, codes and keyed hashes around them.
 * New hashes are Argon2id; verifyPassword() also accepts the PBKDF2 form, and needsRehash() picks
 * out stored hashes made with other settings. Tokens, salts and a new secret come from
 * randomBytes(), which ends the process when it cannot deliver, while trouble with the secret's
 * file is returned as a failure.
 */
#include "foundation/Crypto.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QSaveFile>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace Crypto {

namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
const QString kPbkdf2Scheme = QStringLiteral("pbkdf2-sha256");
// Stored hashes with more work than this are refused rather than run.
constexpr quint32 kMaxArgon2MemoryKiB = 1024 * 1024;

QByteArray pbkdf2(const QString &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, kHashBytes);
}

bool verifyPbkdf2(const QString &password, const QString &stored)
{
    // Four parts: scheme, iterations, salt and hash. Anything malformed counts as a wrong
    // password.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kPbkdf2Scheme)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // The iteration count comes from the stored text, so its range bounds the work one check can
    // cost.
    if (!ok || iterations < 1 || iterations > 10'000'000)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    if (salt.isEmpty() || expected.size() != kHashBytes)
        return false;
    return constantTimeEquals(pbkdf2(password, salt, iterations), expected);
}

// The memory cost named in a PHC string, or 0 when it names none.
quint32 argon2Memory(const QString &stored)
{
    // In "$argon2id$v=19$m=19456,t=2,p=1$..." the digits between "$m=" and the comma give 19456.
    // Text that is not a number gives 0 too, which verifyPassword() refuses.
    const qsizetype at = stored.indexOf(QStringLiteral("$m="));
    if (at < 0)
        return 0;
    const qsizetype end = stored.indexOf(QLatin1Char(','), at);
    return end < 0 ? 0 : stored.mid(at + 3, end - at - 3).toUInt();
}

const QString &currentArgon2Prefix()
{
    // The closing "$" ends the last number, so "p=1" does not also match a hash made with "p=10".
    static const QString prefix = QStringLiteral("$argon2id$v=19$m=%1,t=%2,p=%3$")
                                      .arg(kArgon2MemoryKiB)
                                      .arg(kArgon2Passes)
                                      .arg(kArgon2Lanes);
    return prefix;
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // A short or failed fill would hand out predictable tokens and salts.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        qFatal("RAND_bytes could not fill %d bytes", count);
    return bytes;
}

QString hashPassword(const QString &password)
{
    const QByteArray salt = randomBytes(kSaltBytes);
    const QByteArray secret = password.toUtf8();
    // The length includes the terminating NUL, which is why the result is read back as a C string
    // below.
    const size_t length = argon2_encodedlen(kArgon2Passes, kArgon2MemoryKiB, kArgon2Lanes, kSaltBytes, kHashBytes,
                                            Argon2_id);
    QByteArray encoded(qsizetype(length), '\0');
    const int status = argon2id_hash_encoded(kArgon2Passes, kArgon2MemoryKiB, kArgon2Lanes, secret.constData(),
                                             size_t(secret.size()), salt.constData(), size_t(salt.size()),
                                             kHashBytes, encoded.data(), length);
    if (status != ARGON2_OK)
        qFatal("argon2id: %s", argon2_error_message(status));
    return QString::fromLatin1(encoded.constData());
}

bool verifyPassword(const QString &password, const QString &stored)
{
    if (!stored.startsWith(QStringLiteral("$argon2id$")))
        return verifyPbkdf2(password, stored);
    // argon2id_verify takes its costs from the stored string, so the memory is checked before it
    // can allocate any.
    const quint32 memory = argon2Memory(stored);
    if (memory == 0 || memory > kMaxArgon2MemoryKiB)
        return false;
    const QByteArray secret = password.toUtf8();
    return argon2id_verify(stored.toLatin1().constData(), secret.constData(), size_t(secret.size())) == ARGON2_OK;
}

bool needsRehash(const QString &stored)
{
    return !stored.startsWith(currentArgon2Prefix());
}

QString newToken()
{
    return QString::fromLatin1(randomBytes(32).toHex());
}

QString newDigits(int length)
{
    QString digits;
    // Each digit is drawn by itself, so leading zeros occur and the code keeps its full length.
    for (int i = 0; i < length; ++i)
        digits += QLatin1Char(static_cast<char>('0' + QRandomGenerator::system()->bounded(10)));
    return digits;
}

QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString hmacSha256Hex(const QByteArray &key, const QString &text)
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(text.toUtf8(), key, QCryptographicHash::Sha256).toHex());
}

QString keyed(const QByteArray &secret, const QString &kind, const QString &value)
{
    // The kind keeps equal values apart: one text under two kinds gives two different keys.
    return hmacSha256Hex(secret, kind + QLatin1Char(':') + value);
}

Result<QByteArray> loadOrCreateSecret(const QString &file)
{
    constexpr int kSecretBytes = 32;
    QFile existing(file);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return failure(existing.errorString());
        const QByteArray secret = QByteArray::fromHex(existing.readAll().trimmed());
        // A file with too short a key is an error and is not overwritten: a new key would change
        // every value keyed() made with the old one.
        if (secret.size() < kSecretBytes)
            return failure(QStringLiteral("%1 holds no key").arg(file));
        existing.close();
        existing.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return secret;
    }
    const QByteArray secret = randomBytes(kSecretBytes);
    // QSaveFile writes to a temporary file and renames it on commit, so a half-written key never
    // appears under the real name. An earlier write error also makes commit() fail.
    QSaveFile created(file);
    if (!created.open(QIODevice::WriteOnly))
        return failure(created.errorString());
    // Access is narrowed before the key is written.
    created.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    created.write(secret.toHex() + '\n');
    if (!created.commit())
        return failure(created.errorString());
    return secret;
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    // CRYPTO_memcmp reads the same number of bytes from both, so unequal lengths must end here.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace Crypto
