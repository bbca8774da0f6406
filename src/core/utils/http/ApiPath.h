#pragma once

#include <QString>

// A backend path built from fixed text and path parameters. Each parameter is
// percent-encoded as one path segment (RFC 3986 pchar), and a parameter that
// names a person (an e-mail address) shows as "***" in the loggable form.
class ApiPath
{
public:
    ApiPath() = default;
    explicit ApiPath(const QString &fixed) : m_path(fixed), m_loggable(fixed) {}

    ApiPath &text(const QString &fixed);
    ApiPath &param(const QString &value);
    ApiPath &privateParam(const QString &value);

    const QString &path() const { return m_path; }
    const QString &loggable() const { return m_loggable; }

    // The value encoded as one path segment.
    static QString encodeSegment(const QString &value);

private:
    QString m_path;
    QString m_loggable;
};
