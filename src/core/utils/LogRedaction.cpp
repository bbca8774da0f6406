#include "utils/LogRedaction.h"

#include <QMutex>
#include <QRegularExpression>
#include <QList>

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

// A remembered text and when it came, so that the oldest goes first.
struct Secret {
    QString text;
    quint64 arrival = 0;
};

// Longest first, the order they are masked in: a secret containing another
// is masked whole. Kept in that order as texts arrive (a few times a
// session), not sorted for every line.
QList<Secret> &remembered()
{
    static QList<Secret> secrets;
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
    static quint64 arrivals = 0;
    QList<Secret> &secrets = remembered();
    const auto same = [&secret](const Secret &known) { return known.text == secret; };
    if (std::any_of(secrets.cbegin(), secrets.cend(), same))
        return;
    if (secrets.size() >= kMaxRemembered) {
        secrets.erase(std::min_element(secrets.begin(), secrets.end(), [](const Secret &a, const Secret &b) {
            return a.arrival < b.arrival;
        }));
    }
    const auto at = std::upper_bound(secrets.begin(), secrets.end(), secret.size(),
                                     [](qsizetype size, const Secret &known) { return size > known.text.size(); });
    secrets.insert(at, Secret{secret, ++arrivals});
}

QString apply(const QString &line)
{
    QString result = line;
    {
        const QMutexLocker lock(&guard());
        for (const Secret &secret : std::as_const(remembered()))
            result.replace(secret.text, kMask);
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
}

} // namespace LogRedaction
