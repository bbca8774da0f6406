#include "foundation/LogMasking.h"

#include <QRegularExpression>

namespace LogMasking {

QString maskEmails(const QString &text)
{
    if (!text.contains(QLatin1Char('@')))
        return text;
    // Anything around an "@" up to a blank, quote or bracket: wide on purpose,
    // since a stored address need not be a valid one.
    static const QRegularExpression address(QStringLiteral("[^\\s\"'()<>,;=]*@[^\\s\"'()<>,;=]*"));
    QString masked = text;
    masked.replace(address, QStringLiteral("<e-mail>"));
    return masked;
}

QString storageError(const QString &text)
{
    static const QRegularExpression detail(QStringLiteral("(?m)^(DETAIL:).*$"));
    QString shown = text;
    shown.replace(detail, QStringLiteral("\\1 <left out>"));
    return maskEmails(shown);
}

} // namespace LogMasking
