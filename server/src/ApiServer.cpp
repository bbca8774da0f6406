#include "ApiServer.h"

#include "Crypto.h"
#include "RouteSupport.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>

using namespace RouteSupport;

namespace {

constexpr int kPurgeIntervalMs = 10 * 60 * 1000;
constexpr qint64 kLongestThrottleWindow = 3600;

QString methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return QStringLiteral("GET");
    case QHttpServerRequest::Method::Post: return QStringLiteral("POST");
    case QHttpServerRequest::Method::Put: return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete: return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Head: return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options: return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch: return QStringLiteral("PATCH");
    default: return QStringLiteral("OTHER");
    }
}

// The source a request is counted under: its IPv4 address, or the /64 network of an IPv6 one.
QString sourceOf(const QHostAddress &peer)
{
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    Q_IPV6ADDR bytes = peer.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

} // namespace

ApiServer::ApiServer(Repository &repo, ServerOptions options, QObject *parent)
    : QObject(parent), m_repo(repo), m_options(std::move(options)), m_pages(repo)
{
    using M = QHttpServerRequest::Method;
    m_router.add(Lines, M::Get, QStringLiteral("/ssr-line/lines"));
    m_router.add(V2rayConfig, M::Get, QStringLiteral("/ssr-line/v2rayConfig/{lineId}/{mode}"));
    m_router.add(DueDateTime, M::Get, QStringLiteral("/ssr-user/dueDateTime"));
    m_router.add(Traffic, M::Get, QStringLiteral("/ssr-user/getLl"));
    m_router.add(GoodList, M::Get, QStringLiteral("/ssr-pay-order/goodList"));
    m_router.add(Recharge, M::Get, QStringLiteral("/ssr-pay-order/recharge2/{package}"));
    m_router.add(RegisterEmail, M::Get, QStringLiteral("/ssr-user/registerEmail/{email}"));
    m_router.add(Register, M::Post, QStringLiteral("/ssr-user/register"));
    m_router.add(Login, M::Post, QStringLiteral("/ssr-user/login"));
    m_router.add(ResetPassword, M::Get, QStringLiteral("/ssr-user/resetPassword/{email}/{deviceId}"));
    m_router.add(FindByEmail, M::Get, QStringLiteral("/ssr-user/findByEmail/{email}"));
    m_router.add(TopUp, M::Get, QStringLiteral("/ssr-user/topUp/{email}/{period}"));
    m_router.add(AppVersion, M::Get, QStringLiteral("/app/version"));
    m_router.add(PayPage, M::Get, QStringLiteral("/pay/{order}"));
    m_router.add(PayConfirm, M::Post, QStringLiteral("/pay/{order}"));

    const int workers = m_options.passwordWorkers > 0 ? m_options.passwordWorkers
                                                      : std::max(1, QThread::idealThreadCount() - 1);
    m_workers.setMaxThreadCount(workers);
    if (m_options.maxPasswordJobs <= 0)
        m_options.maxPasswordJobs = 4 * workers;
    // Unknown addresses are checked against this, so they cost what a real account costs.
    m_dummyHash = Crypto::hashPassword(Crypto::newToken());

    m_purgeTimer.setInterval(kPurgeIntervalMs);
    connect(&m_purgeTimer, &QTimer::timeout, this, [this] { m_repo.purgeExpired(now(), kLongestThrottleWindow); });
}

ApiServer::~ApiServer()
{
    m_workers.clear();
    m_workers.waitForDone();
}

quint16 ApiServer::start()
{
    m_listener = new HttpListener(
        m_options.limits, [this](const HttpRequest &request, const HttpReplier &replier) { handle(request, replier); },
        this);
    if (!m_listener->listen(m_options.listenAddress, m_options.port))
        return 0;
    m_repo.purgeExpired(now(), kLongestThrottleWindow);
    m_purgeTimer.start();
    return m_listener->serverPort();
}

QString ApiServer::keyed(const QString &kind, const QString &value) const
{
    return Crypto::hmacSha256Hex(m_options.secret, kind + QLatin1Char(':') + value);
}

bool ApiServer::passwordWorkersFull() const
{
    return m_passwordJobs >= m_options.maxPasswordJobs;
}

bool ApiServer::offload(std::function<QVariant()> work, std::function<void(const QVariant &)> done)
{
    if (passwordWorkersFull())
        return false;
    ++m_passwordJobs;
    m_workers.start([this, work = std::move(work), done = std::move(done)] {
        const QVariant result = work();
        QMetaObject::invokeMethod(
            this,
            [this, done, result] {
                --m_passwordJobs;
                done(result);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void ApiServer::handle(const HttpRequest &request, const HttpReplier &replier)
{
    QElapsedTimer timer;
    timer.start();
    static const QByteArray prefix = QByteArrayLiteral("/ssr/");
    const QByteArray encodedPath = request.path();

    PathRouter::Result match;
    if (encodedPath.startsWith(prefix))
        match = m_router.match(request.method, encodedPath.mid(prefix.size() - 1));

    const QString method = methodName(request.method);
    if (match.outcome == PathRouter::Outcome::Matched && (match.id == PayPage || match.id == PayConfirm)) {
        replier.send(m_pages.respond(match.params[0], match.id == PayConfirm));
        qInfo().noquote() << method << "/ssr" + match.pattern << "(page)" << timer.elapsed() << "ms";
        return;
    }

    // Only the route's pattern is logged: parameters may be e-mail addresses,
    // and the token header never is.
    const QString path = match.pattern.isEmpty() ? QStringLiteral("<unknown path>")
                                                 : QStringLiteral("/ssr") + match.pattern;
    const Respond respond = [replier, method, path, timer](const Reply &reply) {
        replier.send(envelopeResponse(reply));
        qInfo().noquote() << method << path << "->" << reply.code << timer.elapsed() << "ms";
    };

    switch (match.outcome) {
    case PathRouter::Outcome::Matched:
        dispatch(match.id, match.params, request, respond);
        return;
    case PathRouter::Outcome::NotFound:
        return respond(fail(Status::NotFound, QStringLiteral("接口不存在")));
    case PathRouter::Outcome::MethodNotAllowed:
        return respond(fail(Status::MethodNotAllowed, QStringLiteral("请求方法不支持")));
    case PathRouter::Outcome::ParamTooLong:
        return respond(fail(Status::BadRequest, QStringLiteral("参数过长")));
    case PathRouter::Outcome::ParamNotText:
        return respond(fail(Status::BadRequest, QStringLiteral("参数格式错误")));
    }
}

void ApiServer::dispatch(int route, const QStringList &params, const HttpRequest &request, const Respond &respond)
{
    const QString source = sourceOf(request.peer);
    switch (route) {
    case GoodList: return respond(goodList());
    case RegisterEmail: return respond(registerEmail(params[0], source));
    case Register:
    case Login: {
        const QJsonDocument doc = QJsonDocument::fromJson(request.body);
        if (!doc.isObject())
            return respond(fail(Status::BadRequest, QStringLiteral("请求内容不是有效的JSON对象")));
        if (route == Register)
            return registerAccount(doc.object(), source, respond);
        return login(doc.object(), source, respond);
    }
    case ResetPassword: return resetPassword(params[0], params[1], source, respond);
    case AppVersion: return respond(appVersion());
    default: break;
    }

    const std::optional<AccountRecord> account = authenticate(request);
    if (!account)
        return respond(loginExpired());
    switch (route) {
    case Lines: return respond(lines());
    case V2rayConfig: return respond(v2rayConfig(*account, params[0], params[1]));
    case DueDateTime: return respond(dueDateTime(*account));
    case Traffic: return respond(traffic(*account));
    case Recharge: return respond(recharge(*account, params[0]));
    case FindByEmail: return respond(findByEmail(*account, params[0]));
    case TopUp: return respond(topUp(*account, params[0], params[1]));
    default: return respond(fail(Status::NotFound, QStringLiteral("接口不存在")));
    }
}

std::optional<AccountRecord> ApiServer::authenticate(const HttpRequest &request) const
{
    static const QRegularExpression tokenShape(QStringLiteral("^[0-9a-f]{64}$"));
    const QString token = QString::fromLatin1(request.header("token")).trimmed();
    if (!tokenShape.match(token).hasMatch())
        return std::nullopt;
    return m_repo.accountByToken(Crypto::sha256Hex(token), now());
}
