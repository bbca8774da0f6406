#include "utils/LogRedaction.h"

#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

constexpr qsizetype kMinBytes = 4;
// A session remembers a token, a user name and a password, and a few more
// after a logout and a new sign-in; the oldest go beyond this.
constexpr qsizetype kMaxRemembered = 32;

QMutex &guard()
{
    static QMutex mutex;
    return mutex;
}

QStringList &remembered()
{
    static QStringList secrets;
    return secrets;
}

const QRegularExpression &emailPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})"));
    return pattern;
}

} // namespace

namespace LogRedaction {

void remember(const QString &secret)
{
    if (secret.toUtf8().size() < kMinBytes)
        return;
    const QMutexLocker lock(&guard());
    QStringList &secrets = remembered();
    if (secrets.contains(secret))
        return;
    if (secrets.size() >= kMaxRemembered)
        secrets.removeFirst();
    secrets.append(secret);
}

QString apply(const QString &line)
{
    QString result = line;
    {
        const QMutexLocker lock(&guard());
        QStringList secrets = remembered();
        std::stable_sort(secrets.begin(), secrets.end(),
                         [](const QString &a, const QString &b) { return a.size() > b.size(); });
        // Longest first, so that a secret containing another is masked whole.
        for (const QString &secret : std::as_const(secrets))
            result.replace(secret, kMask);
    }
    result.replace(emailPattern(), kMask);
    return result;
}

void forgetAllForTesting()
{
    const QMutexLocker lock(&guard());
    remembered().clear();
}

} // namespace LogRedaction
