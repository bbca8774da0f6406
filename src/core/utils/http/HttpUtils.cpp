#include "utils/http/HttpUtils.h"

#include "BuildConfig.h"
#include "base/PortProbe.h"
#include "base/TlsTrust.h"
#include "utils/http/AuthInterceptor.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDebug>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslError>
#include <QSslKey>
#include <QTimer>

namespace {

HttpUtils::Timeouts &pendingTimeouts()
{
    static HttpUtils::Timeouts timeouts;
    return timeouts;
}

QStringList &pendingPins()
{
    static QStringList pins = [] {
        QStringList list;
        for (const QString &pin : BuildConfig::kPinnedKeys.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            list << pin.trimmed();
        return list;
    }();
    return pins;
}

// Whether a certificate of the chain carries one of the pinned keys.
bool chainHasPinnedKey(const QList<QSslCertificate> &chain, const QStringList &pins)
{
    for (const QSslCertificate &certificate : chain) {
        const QByteArray spki = certificate.publicKey().toDer();
        const QString pin = QString::fromLatin1(QCryptographicHash::hash(spki, QCryptographicHash::Sha256).toBase64());
        if (!spki.isEmpty() && pins.contains(pin))
            return true;
    }
    return false;
}

// Plain HTTP goes to this machine only: anywhere else a password, a token or
// a core configuration would cross a network nobody vouches for.
std::optional<RequestFailure> refuseUnprotected(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return std::nullopt;
    if (url.scheme() == QLatin1String("http") && Api::isLoopbackHost(url.host()))
        return std::nullopt;
    return RequestFailure{RequestFailure::Kind::Insecure, QStringLiteral("not sent: plain HTTP to a host that is not loopback")};
}

QByteArray encodeBody(const PostParams &params)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    for (const auto &[name, value] : params) {
        if (value)
            body[name.toStdString()] = value->toStdString();
        else
            body[name.toStdString()] = nullptr;
    }
    return QByteArray::fromStdString(body.dump());
}

// Aborts a reply that makes no progress within the time-out of its phase:
// connecting, sending the body, or waiting for the answer.
class ReplyWatchdog : public QObject
{
public:
    ReplyWatchdog(QNetworkReply *reply, const HttpUtils::Timeouts &timeouts)
        : m_reply(reply)
        , m_timeouts(timeouts)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_fired = true;
            m_reply->abort();
        });
        connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
            if (sent < total)
                arm(m_timeouts.send);
        });
        connect(reply, &QNetworkReply::requestSent, this, [this] { arm(m_timeouts.receive); });
        connect(reply, &QNetworkReply::downloadProgress, this, [this] { arm(m_timeouts.receive); });
        arm(m_timeouts.connect);
    }

    bool fired() const { return m_fired; }

private:
    void arm(std::chrono::milliseconds timeout) { m_timer.start(timeout); }

    QNetworkReply *m_reply;
    HttpUtils::Timeouts m_timeouts;
    QTimer m_timer;
    bool m_fired = false;
};

QString errorName(QNetworkReply::NetworkError error)
{
    // The enum name only: Qt's error text carries the address.
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return QString::fromLatin1(name ? name : "transport failure");
}

RequestFailure transportFailure(const QNetworkReply &reply, bool timedOut, const QString &tlsRefusal)
{
    if (!tlsRefusal.isEmpty() || reply.error() == QNetworkReply::SslHandshakeFailedError)
        return {RequestFailure::Kind::Insecure,
                QStringLiteral("TLS refused: ") + (tlsRefusal.isEmpty() ? errorName(reply.error()) : tlsRefusal)};
    if (timedOut || reply.error() == QNetworkReply::TimeoutError)
        return {RequestFailure::Kind::Timeout, QStringLiteral("time-out")};
    if (reply.error() == QNetworkReply::OperationCanceledError)
        return {RequestFailure::Kind::Cancelled, QStringLiteral("cancelled")};
    return {RequestFailure::Kind::Other, errorName(reply.error())};
}

} // namespace

HttpUtils::HttpUtils(Timeouts timeouts)
    : m_timeouts(timeouts)
    , m_pinnedKeys(pendingPins())
    , m_network(std::make_unique<QNetworkAccessManager>())
{
}

HttpUtils &HttpUtils::instance()
{
    // Lives as long as the process: whoever listens to its announcements
    // keeps listening across resets.
    static HttpUtils *const instance = new HttpUtils(pendingTimeouts());
    return *instance;
}

void HttpUtils::setTimeoutsForTesting(Timeouts timeouts)
{
    pendingTimeouts() = timeouts;
}

void HttpUtils::setPinnedKeysForTesting(QStringList pins)
{
    pendingPins() = std::move(pins);
}

void HttpUtils::resetForTesting()
{
    HttpUtils &http = instance();
    http.m_timeouts = pendingTimeouts();
    http.m_tls.reset();
    http.m_pinnedKeys = pendingPins();
    http.m_network = std::make_unique<QNetworkAccessManager>();
}

const QSslConfiguration &HttpUtils::tls()
{
    // Read at the first https request, not before: the TLS library and the
    // trust store (every certificate SSL_CERT_FILE and SSL_CERT_DIR name) take
    // time and memory that a client talking to loopback never needs.
    if (!m_tls)
        m_tls = tlsTrustFromEnvironment();
    return *m_tls;
}

QCoro::Task<BaseResponse> HttpUtils::get(ApiPath path)
{
    co_return co_await instance()._request(std::move(path), ApiCall::Method::Get, {});
}

QCoro::Task<BaseResponse> HttpUtils::post(ApiPath path, PostParams params)
{
    co_return co_await instance()._request(std::move(path), ApiCall::Method::Post, std::move(params));
}

QCoro::Task<BaseResponse> HttpUtils::send(ApiCall call)
{
    if (call.method == ApiCall::Method::Post)
        co_return co_await post(std::move(call.path), std::move(call.body));
    co_return co_await get(std::move(call.path));
}

QString HttpUtils::joinAddress(const QString &base, const QString &path)
{
    static const QRegularExpression repeatedSlashes(QStringLiteral("/{2,}"));
    const QString address = base + path;
    const qsizetype schemeEnd = address.indexOf(QStringLiteral("://"));
    const qsizetype restStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    QString rest = address.mid(restStart);
    rest.replace(repeatedSlashes, QStringLiteral("/"));
    return address.left(restStart) + rest;
}

QCoro::Task<BaseResponse> HttpUtils::_request(ApiPath path, ApiCall::Method method, PostParams params)
{
    // The base URL is read for every request, so a candidate found after the
    // first request still serves the rest of the run.
    const QString base = Api::baseUrl();
    QUrl url(joinAddress(base, path.path()), QUrl::StrictMode);
    QString loggedAddress = joinAddress(base, path.loggable());

    ReplyResult outcome = ReplyFailure{};
    if (const std::optional<RequestFailure> refused = refuseUnprotected(url))
        outcome = ReplyFailure{*refused};
    else
        outcome = co_await exchange(std::move(url), std::move(loggedAddress), method, std::move(params));

    BaseResponse result;
    if (!outcome) {
        qDebug().noquote() << QStringLiteral("请求异常：") + outcome.error().detail;
        result = DioWrapper::errorWrapper(outcome.error());
    } else {
        result = std::move(outcome).value();
    }
    Q_EMIT callFinished();
    co_return result;
}

QCoro::Task<ReplyResult> HttpUtils::exchange(QUrl url, QString loggedAddress, ApiCall::Method method,
                                             PostParams params)
{
    QNetworkRequest request(url);
    if (url.scheme() == QLatin1String("https"))
        request.setSslConfiguration(tls());
    co_await AuthInterceptor::onRequest(request);

    QNetworkReply *rawReply = nullptr;
    if (method == ApiCall::Method::Get) {
        rawReply = m_network->get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json; charset=utf-8"));
        rawReply = m_network->post(request, encodeBody(params));
    }
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        rawReply, [](QNetworkReply *r) { r->deleteLater(); });
    ReplyWatchdog watchdog(reply.get(), m_timeouts);
    // Errors are never ignored: an unverified chain ends the request before
    // anything of it is sent. A pinned build also wants one of its keys in
    // the verified chain; the handshake is over then, and the request not
    // yet on its way, so aborting here sends nothing.
    QString tlsRefusal;
    connect(reply.get(), &QNetworkReply::sslErrors, &watchdog, [&tlsRefusal](const QList<QSslError> &errors) {
        QStringList names;
        for (const QSslError &error : errors)
            names << QString::fromLatin1(QMetaEnum::fromType<QSslError::SslError>().valueToKey(error.error()));
        tlsRefusal = names.join(QLatin1Char(' '));
    });
    if (!m_pinnedKeys.isEmpty()) {
        connect(reply.get(), &QNetworkReply::encrypted, &watchdog,
                [&tlsRefusal, pins = m_pinnedKeys, r = reply.get()] {
                    if (chainHasPinnedKey(r->sslConfiguration().peerCertificateChain(), pins))
                        return;
                    tlsRefusal = QStringLiteral("no pinned key in the chain");
                    r->abort();
                });
    }
    m_waiting.insert(reply.get());

    co_await qCoro(reply.get()).waitForFinished();
    m_waiting.remove(reply.get());
    const bool abandoned = m_abandoned.remove(reply.get());

    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (abandoned)
        co_return ReplyFailure{{RequestFailure::Kind::Abandoned, QStringLiteral("abandoned")}};
    if (tlsRefusal.isEmpty() && !watchdog.fired() && answered
        && reply->error() != QNetworkReply::OperationCanceledError)
        co_return DioWrapper::responseWrapper(reply->readAll(), loggedAddress);
    co_return ReplyFailure{transportFailure(*reply, watchdog.fired(), tlsRefusal)};
}

void HttpUtils::abandonCalls()
{
    // Aborting finishes a reply at once, and its call resumes from there:
    // walk a copy.
    const QSet<QNetworkReply *> waiting = m_waiting;
    for (QNetworkReply *reply : waiting) {
        if (!m_waiting.contains(reply))
            continue;
        m_abandoned.insert(reply);
        reply->abort();
    }
}

QCoro::Task<bool> HttpUtils::isIPAndPortReachable(QString host, quint16 port)
{
    co_return co_await PortProbe::isListening(std::move(host), port, PortProbe::kNoLimit);
}
