#include "utils/http/ApiPath.h"

#include <QUrl>

ApiPath &ApiPath::text(const QString &fixed)
{
    m_path += fixed;
    m_loggable += fixed;
    return *this;
}

ApiPath &ApiPath::param(const QString &value)
{
    const QString encoded = encodeSegment(value);
    m_path += encoded;
    m_loggable += encoded;
    return *this;
}

ApiPath &ApiPath::privateParam(const QString &value)
{
    m_path += encodeSegment(value);
    m_loggable += QStringLiteral("***");
    return *this;
}

QString ApiPath::encodeSegment(const QString &value)
{
    // Unreserved characters plus sub-delims, ":" and "@" stay as they are;
    // "/", "?", "#", "%", blanks, quotes and non-ASCII are encoded.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "!$&'()*+,;=:@"));
}
