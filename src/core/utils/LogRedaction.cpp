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

// In the order they came, so that the oldest goes first.
QStringList &remembered()
{
    static QStringList secrets;
    return secrets;
}

// The same texts longest first, the order they are masked in: a secret
// containing another is masked whole. Kept sorted here, where texts arrive
// a few times a session, not for every line.
QStringList &longestFirst()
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
    QStringList &sorted = longestFirst();
    if (secrets.size() >= kMaxRemembered)
        sorted.removeOne(secrets.takeFirst());
    secrets.append(secret);
    const auto at = std::upper_bound(sorted.begin(), sorted.end(), secret,
                                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    sorted.insert(at, secret);
}

QString apply(const QString &line)
{
    QString result = line;
    {
        const QMutexLocker lock(&guard());
        for (const QString &secret : std::as_const(longestFirst()))
            result.replace(secret, kMask);
    }
    // Most lines carry no address at all; those skip the pattern.
    if (result.contains(QLatin1Char('@')))
        result.replace(emailPattern(), kMask);
    return result;
}

void forgetAllForTesting()
{
    const QMutexLocker lock(&guard());
    remembered().clear();
    longestFirst().clear();
}

} // namespace LogRedaction
