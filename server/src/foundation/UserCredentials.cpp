/*
 * Makes an account's random secrets, picks the one a protocol uses, and turns account ids into
 * line user names and back. forProtocol() and hasOwnCredentials() compare the same three exact,
 * case-sensitive names, so a protocol added to one must be added to the other.
 */
#include "foundation/UserCredentials.h"

#include "foundation/Crypto.h"

namespace {

// A version 4 UUID from OpenSSL's generator.
QString randomUuid()
{
    QByteArray bytes = Crypto::randomBytes(16);
    // Byte 6 gets the version nibble 4 and byte 8 the variant bits 10: 0xff becomes 0x4f and 0xbf.
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    const QString hex = QString::fromLatin1(bytes.toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
        + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

} // namespace

UserCredentials UserCredentials::generate()
{
    // 18 bytes fill exactly 24 Base64 characters.
    return UserCredentials{randomUuid(), randomUuid(), QString::fromLatin1(Crypto::randomBytes(18).toBase64(
                                                           QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))};
}

QString UserCredentials::forProtocol(const QString &protocol) const
{
    if (protocol == QLatin1String("vmess"))
        return vmess;
    if (protocol == QLatin1String("vless"))
        return vless;
    if (protocol == QLatin1String("trojan"))
        return trojan;
    return {};
}

bool hasOwnCredentials(const QString &protocol)
{
    return protocol == QLatin1String("vmess") || protocol == QLatin1String("vless") || protocol == QLatin1String("trojan");
}

QString lineUserName(qint64 accountId)
{
    return QStringLiteral("u%1").arg(accountId);
}

qint64 accountOfLineUser(const QString &name)
{
    // At most 18 digits after the "u", which always fit a qint64.
    if (!name.startsWith(QLatin1Char('u')) || name.size() > 19)
        return 0;
    bool ok = false;
    const qint64 id = name.mid(1).toLongLong(&ok);
    // Writing the id back refuses other spellings: "u007" parses as 7, but "7" is not "007", so
    // the result is 0.
    return ok && id > 0 && QString::number(id) == name.mid(1) ? id : 0;
}
