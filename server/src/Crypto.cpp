/*
 * Supplies random values, password hashes, digests and the server's key file. One random byte
 * source feeds the salts, the tokens and a newly made key. Hashing writes a text that carries its
 * own scheme, iteration count and salt, so verification needs only that text and the password to
 * derive the hash again and compare the two in constant time.
 */
#include "Crypto.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QSaveFile>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace Crypto {

namespace {

constexpr int kSaltBytes = 16;
// Also the length verifyPassword demands, so changing it makes it reject the hashes already
// stored. The salt length can change freely, because the salt is read back from the text.
constexpr int kHashBytes = 32;
const QString kScheme = QStringLiteral("pbkdf2-sha256");

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, kHashBytes);
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // Fills whole 32-bit words only. For a count of 10, two words cover bytes 0 to 7 and the loop
    // below fills 8 and 9; the buffer starts uninitialized, so both parts are needed.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                         reinterpret_cast<quint32 *>(bytes.data()) + count / 4);
    for (int i = count - count % 4; i < count; ++i)
        bytes[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return bytes;
}

// The result is scheme$iterations$salt$hash. Base64 has no dollar sign, so the text splits cleanly
// into four parts. A fresh salt makes equal passwords hash differently, and the stored count lets
// the cost change while old hashes still verify.
QString hashPassword(const QString &password, int iterations)
{
    const QByteArray salt = randomBytes(kSaltBytes);
    return kScheme + QLatin1Char('$') + QString::number(iterations) + QLatin1Char('$')
        + QString::fromLatin1(salt.toBase64()) + QLatin1Char('$')
        + QString::fromLatin1(derive(password, salt, iterations).toBase64());
}

bool verifyPassword(const QString &password, const QString &stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kScheme)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // The upper bound keeps a damaged record from holding the thread in an endless derivation.
    if (!ok || iterations < 1 || iterations > 10'000'000)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    if (salt.isEmpty() || expected.size() != kHashBytes)
        return false;
    return constantTimeEquals(derive(password, salt, iterations), expected);
}

QString newToken()
{
    return QString::fromLatin1(randomBytes(32).toHex());
}

// Built as text so that leading zeros survive, as in 004213.
QString newDigits(int length)
{
    QString digits;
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

Result<QByteArray> loadOrCreateSecret(const QString &file)
{
    constexpr int kSecretBytes = 32;
    QFile existing(file);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return failure(existing.errorString());
        const QByteArray secret = QByteArray::fromHex(existing.readAll().trimmed());
        // A short or unreadable key is an error, not a reason to write a new one, since replacing
        // it would invalidate whatever was made with the old key.
        if (secret.size() < kSecretBytes)
            return failure(QStringLiteral("%1 holds no key").arg(file));
        existing.close();
        existing.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return secret;
    }
    const QByteArray secret = randomBytes(kSecretBytes);
    // QSaveFile writes to a temporary file and renames it on commit, so an interrupted start
    // leaves no half-written key.
    QSaveFile created(file);
    if (!created.open(QIODevice::WriteOnly))
        return failure(created.errorString());
    // Access is narrowed to the owner before the key is written.
    created.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    created.write(secret.toHex() + '\n');
    if (!created.commit())
        return failure(created.errorString());
    return secret;
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // Goes through the full length even after a difference, so the time taken does not show where
    // the first mismatch is. Differing bits pile up in diff: 0x41 against 0x43 leaves 0x02.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace Crypto
