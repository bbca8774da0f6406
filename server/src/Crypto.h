#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>

// Password hashing, login tokens and short codes.
namespace Crypto {

// Default work factor for new password hashes.
constexpr int kDefaultPbkdf2Iterations = 120000;

// "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>" with a fresh 16-byte salt.
QString hashPassword(const QString &password, int iterations = kDefaultPbkdf2Iterations);

// Checks a password against a stored hash; false for a hash in any other format.
bool verifyPassword(const QString &password, const QString &stored);

// Random bytes from the system's secure generator.
QByteArray randomBytes(int count);

// A login token: 32 random bytes as 64 lower-case hex digits.
QString newToken();

// A random decimal code of the given length.
QString newDigits(int length);

// SHA-256 of the UTF-8 text, as lower-case hex. Used for values stored only as a hash.
QString sha256Hex(const QString &text);

// HMAC-SHA-256 of the UTF-8 text under the key, as lower-case hex.
QString hmacSha256Hex(const QByteArray &key, const QString &text);

// The server's own secret key in the file: read, or created with 32 random
// bytes and owner-only access.
Result<QByteArray> loadOrCreateSecret(const QString &file);

// Compares two byte strings in time independent of where they differ.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);

} // namespace Crypto
