/*
 * Keeps the candidate list and the chosen base URL in two function-local statics, which the Api
 * methods read and replace. The URL starts as the first candidate's and afterwards changes only
 * through setBaseUrl().
 */
#include "utils/http/api.h"

#include "BuildConfig.h"

#include <QHostAddress>

namespace {

QList<ApiModal> buildCandidates()
{
    return {
        {BuildConfig::kApiHost1, Api::kPort},
        {BuildConfig::kApiHost2, Api::kPort},
        {BuildConfig::kApiHost3, Api::kPort},
        {BuildConfig::kApiHost4, Api::kPort},
    };
}

QList<ApiModal> &candidates()
{
    static QList<ApiModal> list = buildCandidates();
    return list;
}

QString &currentBaseUrl()
{
    // Computed once, on first use: setting another candidate list later leaves this URL as it is.
    static QString url = Api::baseUrlFor(candidates().constFirst());
    return url;
}

} // namespace

const QList<ApiModal> &Api::apiList()
{
    return candidates();
}

void Api::setApiListForTesting(QList<ApiModal> list)
{
    candidates() = list.isEmpty() ? buildCandidates() : std::move(list);
}

QString Api::baseUrlFor(const ApiModal &candidate)
{
    const QString scheme = isLoopbackHost(candidate.host) ? QStringLiteral("http://") : QStringLiteral("https://");
    return scheme + candidate.host + QLatin1Char(':')
        + QString::number(candidate.port) + QStringLiteral("/ssr");
}

bool Api::isLoopbackHost(const QString &host)
{
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QString Api::baseUrl()
{
    return currentBaseUrl();
}

void Api::setBaseUrl(const QString &url)
{
    currentBaseUrl() = url;
}
