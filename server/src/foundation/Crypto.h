#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QString>

// Password hashing, login tokens and short codes.
namespace Crypto {

// Argon2id parameters of new password hashes, the OWASP baseline: 19 MiB of
// memory, two passes, one lane (each hash runs on one password worker), a
// 16-byte salt and a 32-byte hash.
constexpr quint32 kArgon2MemoryKiB = 19 * 1024;
constexpr quint32 kArgon2Passes = 2;
constexpr quint32 kArgon2Lanes = 1;

// The PHC string "$argon2id$v=19$m=...,t=...,p=...$<salt>$<hash>" with a fresh salt.
QString hashPassword(const QString &password);

// Checks a password against a stored hash: Argon2id, or the older
// "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>"; false for anything else.
bool verifyPassword(const QString &password, const QString &stored);

// True when the stored hash is not one hashPassword makes today, so it is
// replaced at the next successful login.
bool needsRehash(const QString &stored);

// Random bytes from OpenSSL's generator, seeded by the system. The process
// stops rather than return fewer or weaker bytes.
QByteArray randomBytes(int count);

// A login token: 32 random bytes as 64 lower-case hex digits.
QString newToken();

// A random decimal code of the given length.
QString newDigits(int length);

// SHA-256 of the UTF-8 text, as lower-case hex. Used for values stored only as a hash.
QString sha256Hex(const QString &text);

// HMAC-SHA-256 of the UTF-8 text under the key, as lower-case hex.
QString hmacSha256Hex(const QByteArray &key, const QString &text);

// A key for stored rows (and log lines) that does not reveal its parts: the
// HMAC of "kind:value" under the server's secret.
QString keyed(const QByteArray &secret, const QString &kind, const QString &value);

// The server's own secret key in the file: read, or created with 32 random
// bytes and owner-only access.
Result<QByteArray> loadOrCreateSecret(const QString &file);

// Compares two byte strings in time independent of where they differ.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);

} // namespace Crypto
