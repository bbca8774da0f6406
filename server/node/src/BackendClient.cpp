/*
 * Carries the node's calls to the backend over HTTP, as coroutines. Each public call builds its
 * request with request(), then hands the reply to exchange(), which waits for it and unwraps the
 * JSON envelope into its data or a failure. Every exchange, whether it fetches users or sends a
 * report, overwrites the one refusal flag, so a caller has to read the flag before another
 * exchange completes.
 */
#include "BackendClient.h"

#include "TlsTrust.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

namespace {

constexpr int kBadRequest = 400;

} // namespace

BackendClient::BackendClient(QUrl base, QString nodeKey, int timeoutMs)
    : m_base(std::move(base)),
      m_authorization("Bearer " + nodeKey.toUtf8()),
      m_tls(tlsTrustFromEnvironment()),
      m_timeoutMs(timeoutMs)
{
    // Redirects are followed, but never from https down to http.
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QNetworkRequest BackendClient::request(const QString &path) const
{
    QUrl url = m_base;
    QString basePath = url.path();
    // The paths passed in begin with a slash, so trailing ones are dropped from the base: "/api/"
    // and "/ssr/node/users" join as "/api/ssr/node/users", without a double slash.
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", m_authorization);
    // Bounds the time without any bytes moving, not the length of the whole exchange.
    request.setTransferTimeout(m_timeoutMs);
    if (url.scheme() == QLatin1String("https"))
        request.setSslConfiguration(m_tls);
    return request;
}

QCoro::Task<Result<QJsonValue>> BackendClient::exchange(QNetworkReply *reply)
{
    // The coroutine owns the reply from here, so every co_return below frees it.
    std::unique_ptr<QNetworkReply> owned(reply);
    co_await owned.get();
    const int http = owned->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject envelope = QJsonDocument::fromJson(owned->readAll()).object();
    // The envelope's own code wins over the HTTP status. A body that is not a JSON object gives an
    // empty envelope, and the HTTP status stands in: an HTML page sent with 502 yields 502.
    const int code = envelope.value(QLatin1String("statusCode")).toInt(http);
    // Set ahead of all the returns, so a success or another kind of failure clears an earlier
    // refusal.
    m_refused = code == kBadRequest;
    // Said plainly: the operator's fix is the trust store, not the network.
    if (owned->error() == QNetworkReply::SslHandshakeFailedError)
        co_return failure(QStringLiteral("the backend's TLS certificate is not trusted (%1); trust its CA through "
                                         "the system's store or SSL_CERT_FILE")
                              .arg(owned->errorString()));
    // The status attribute is unset when no HTTP response arrived and reads as 0; only Qt's error
    // text can then tell why.
    if (http == 0)
        co_return failure(owned->errorString());
    // Both levels must report 200: HTTP 200 around a statusCode of 500 is still a failure.
    if (http != 200 || code != 200)
        co_return failure(QStringLiteral("HTTP %1: %2").arg(http).arg(envelope.value(QLatin1String("statusText")).toString()));
    co_return envelope.value(QLatin1String("data"));
}

QCoro::Task<Result<UserChanges>> BackendClient::fetchUsers(qint64 since)
{
    QNetworkRequest req = request(QStringLiteral("/ssr/node/users"));
    QUrl url = req.url();
    url.setQuery(QStringLiteral("since=%1").arg(since));
    req.setUrl(url);
    const Result<QJsonValue> data = co_await exchange(m_network.get(req));
    if (!data)
        co_return failure(data.error());
    const QJsonObject object = data->toObject();
    // A reply without data reads as an empty object and ends here, rather than passing for an
    // update with no changes.
    if (!object.value(QLatin1String("version")).isDouble())
        co_return failure(QStringLiteral("the user list has no version"));
    UserChanges changes;
    changes.version = qint64(object.value(QLatin1String("version")).toDouble());
    // Absent or not a boolean, this reads as false, and the lists count as changes only.
    changes.full = object.value(QLatin1String("full")).toBool();
    for (const QJsonValue &value : object.value(QLatin1String("added")).toArray()) {
        const QJsonObject entry = value.toObject();
        AllowedUser user{entry.value(QLatin1String("id")).toString(), {}};
        if (user.id.isEmpty())
            continue;
        // Only protocols with a non-empty secret get an entry; a user with none is still added,
        // with an empty map.
        for (const QString &protocol : {QStringLiteral("vmess"), QStringLiteral("vless"), QStringLiteral("trojan")}) {
            const QString secret = entry.value(protocol).toString();
            if (!secret.isEmpty())
                user.secrets.insert(protocol, secret);
        }
        changes.added.append(user);
    }
    for (const QJsonValue &value : object.value(QLatin1String("removed")).toArray())
        changes.removed.append(value.toString());
    co_return changes;
}

// The report is read in full before the co_await, so the body sent is a snapshot of it.
QCoro::Task<Result<void>> BackendClient::sendReport(const FrozenReport &report, int intervalSeconds)
{
    QJsonArray users;
    for (auto it = report.users.cbegin(); it != report.users.cend(); ++it) {
        // JSON numbers are doubles here, exact for whole numbers up to 2^53.
        users.append(QJsonObject{{QStringLiteral("id"), it.key()},
                                 {QStringLiteral("uplink"), double(it->uplink)},
                                 {QStringLiteral("downlink"), double(it->downlink)}});
    }
    const QJsonObject body{{QStringLiteral("sequence"), double(report.sequence)},
                           {QStringLiteral("intervalSeconds"), intervalSeconds},
                           {QStringLiteral("online"), report.online},
                           {QStringLiteral("users"), users}};
    QNetworkRequest req = request(QStringLiteral("/ssr/node/report"));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const Result<QJsonValue> data
        = co_await exchange(m_network.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    if (!data)
        co_return failure(data.error());
    co_return Result<void>();
}
