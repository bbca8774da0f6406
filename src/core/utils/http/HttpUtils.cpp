#include "utils/http/HttpUtils.h"

#include "base/PortProbe.h"
#include "utils/http/AuthInterceptor.h"
#include "utils/http/DioWrapper.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QDebug>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

namespace {

HttpUtils::Timeouts &pendingTimeouts()
{
    static HttpUtils::Timeouts timeouts;
    return timeouts;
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

RequestFailure transportFailure(const QNetworkReply &reply, bool timedOut)
{
    if (timedOut || reply.error() == QNetworkReply::TimeoutError)
        return {RequestFailure::Kind::Timeout, QStringLiteral("time-out")};
    if (reply.error() == QNetworkReply::OperationCanceledError)
        return {RequestFailure::Kind::Cancelled, QStringLiteral("cancelled")};
    // The enum name only: Qt's error text carries the address.
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply.error());
    return {RequestFailure::Kind::Other, QString::fromLatin1(name ? name : "transport failure")};
}

} // namespace

HttpUtils::HttpUtils(Timeouts timeouts)
    : m_timeouts(timeouts)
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

void HttpUtils::resetForTesting()
{
    HttpUtils &http = instance();
    http.m_timeouts = pendingTimeouts();
    http.m_network = std::make_unique<QNetworkAccessManager>();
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
    const QUrl url(joinAddress(base, path.path()), QUrl::StrictMode);
    const QString loggedAddress = joinAddress(base, path.loggable());

    QNetworkRequest request(url);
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
    m_waiting.insert(reply.get());

    co_await qCoro(reply.get()).waitForFinished();
    m_waiting.remove(reply.get());
    const bool abandoned = m_abandoned.remove(reply.get());

    std::variant<BaseResponse, RequestFailure> outcome = RequestFailure{};
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (abandoned)
        outcome = RequestFailure{RequestFailure::Kind::Abandoned, QStringLiteral("abandoned")};
    else if (!watchdog.fired() && answered && reply->error() != QNetworkReply::OperationCanceledError)
        outcome = DioWrapper::responseWrapper(reply->readAll(), loggedAddress);
    else
        outcome = transportFailure(*reply, watchdog.fired());

    BaseResponse result;
    if (auto *failure = std::get_if<RequestFailure>(&outcome)) {
        qDebug().noquote() << QStringLiteral("请求异常：") + failure->detail;
        result = DioWrapper::errorWrapper(*failure);
    } else {
        result = std::get<BaseResponse>(std::move(outcome));
    }
    Q_EMIT callFinished();
    co_return result;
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
