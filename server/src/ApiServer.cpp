#include "ApiServer.h"

#include "foundation/Crypto.h"
#include "foundation/ServerLog.h"
#include "db/Database.h"
#include "http/HttpListener.h"
#include "http/RouteSupport.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>

using namespace RouteSupport;

namespace {

constexpr int kPurgeIntervalMs = 10 * 60 * 1000;
// How often the catalog clock is read, and so how long another server's or a
// command's change to the catalog may go unseen here.
constexpr int kCatalogPollMs = 200;
// Online counts in the line list age without a change: a kept reply shows them
// no older than this.
constexpr qint64 kKeptReplyMaxAgeMs = 5000;
// Alipay repeats a notification for about a day: an unpaid order is kept that
// much longer, so a payment made just before it expired still finds it.
constexpr qint64 kLateNotificationSeconds = 2 * 24 * 3600;

QString methodName(HttpMethod method)
{
    switch (method) {
    case HttpMethod::Get: return QStringLiteral("GET");
    case HttpMethod::Post: return QStringLiteral("POST");
    case HttpMethod::Put: return QStringLiteral("PUT");
    case HttpMethod::Delete: return QStringLiteral("DELETE");
    case HttpMethod::Head: return QStringLiteral("HEAD");
    case HttpMethod::Options: return QStringLiteral("OPTIONS");
    case HttpMethod::Patch: return QStringLiteral("PATCH");
    default: return QStringLiteral("OTHER");
    }
}

// The JSON object a body holds, or the refusal.
std::optional<QJsonObject> jsonBody(const HttpRequest &request, const Respond &respond)
{
    const QJsonDocument doc = QJsonDocument::fromJson(request.body);
    if (!doc.isObject()) {
        respond(fail(Status::BadRequest, QStringLiteral("请求内容不是有效的JSON对象")));
        return std::nullopt;
    }
    return doc.object();
}

// Counted per address (IPv4) or /64, and an IPv6 source per /48 as well.
QStringList throttleSources(const QHostAddress &source)
{
    const ClientSource::Keys keys = ClientSource::keysOf(source);
    QStringList sources{keys.host};
    if (!keys.network.isEmpty())
        sources << keys.network;
    return sources;
}

} // namespace

ApiServer::ApiServer(Database &db, ServerOptions options, const Clock &clock, QObject *parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_db(db),
      m_clock(clock),
      m_accountStore(db, m_clock),
      m_codeStore(db),
      m_throttleStore(db),
      m_lineStore(db),
      m_billingStore(db),
      m_nodeStore(db),
      m_mailer(m_options.mail, m_options.dataDir + QStringLiteral("/outbox"), m_clock),
      m_alipayGateway(m_options.alipay.enabled() ? std::make_unique<AlipayGateway>(m_options.alipay, m_clock) : nullptr),
      m_workers(m_options.passwordWorkers, m_options.maxPasswordJobs),
      m_accounts(m_accountStore, m_codeStore, m_throttleStore, m_workers, m_mailer, m_options.accounts,
                 m_options.secret, [this] { return publicBase(); }, m_clock),
      m_lines(m_lineStore, m_nodeStore, m_clock),
      m_nodes(m_nodeStore, m_lineStore, m_throttleStore, m_options.secret, m_clock),
      m_billing(m_billingStore, m_options.billing, [this] { return publicBase(); }, m_alipayGateway.get(), m_clock),
      m_admin(m_accountStore, m_billingStore, m_clock),
      m_paymentPages(m_billingStore, m_options.billing, m_options.alipay.enabled(), m_clock),
      m_passwordPages(m_accountStore, m_workers, m_clock),
      m_cache(kKeptReplyMaxAgeMs),
      // A look-up takes every token that came in while the others ran, so a
      // few at once serve any load. On SQLite one: a look-up of up to 64
      // tokens takes far less time than the one event loop takes to read
      // their requests, so a second one at once only adds thread switches
      // (one at once cost 62-64 us of CPU a line-list request against 80-83 us
      // with two, in runs one after the other). PostgreSQL's wait for the
      // network, and two per core hide part of the round trip; many more only
      // multiply the statements (with 1 ms to the database, 2 or 4 at once
      // served a third more requests than 8).
      m_tokenLookups(m_accountStore, m_dbWorkers, m_clock,
                     db.isPostgres() ? 2 * std::max(1, QThread::idealThreadCount()) : 1),
      m_dbWorkers(db, m_options.databaseWorkers, m_options.maxDatabaseJobs)
{
    using M = HttpMethod;
    const Access anyone = Access::Anyone;
    const Access signedIn = Access::Account;

    // lines
    addApi(M::Get, QStringLiteral("/ssr-line/lines"), signedIn, [this](const Call &c) { c.respond(m_lines.lines()); },
           Keep::Catalog);
    addApi(M::Get, QStringLiteral("/ssr-line/v2rayConfig/{lineId}/{mode}"), signedIn, [this](const Call &c) {
        c.respond(m_lines.v2rayConfig(*c.account, c.params[0], c.params[1]));
    });

    // line servers' agents, each with its node key
    addPage(M::Get, QStringLiteral("/node/users"), [this](const QStringList &, const HttpRequest &request, const Send &send) {
        send(m_nodes.users(request, throttleSources(request.source)));
    });
    addPage(M::Post, QStringLiteral("/node/report"), [this](const QStringList &, const HttpRequest &request, const Send &send) {
        const HttpResponse response = m_nodes.report(request, throttleSources(request.source));
        // Online counts change the line list: this server shows them at once,
        // others at their next look at the catalog clock.
        if (response.status == 200)
            m_cache.clear();
        send(response);
    });

    // billing
    addApi(M::Get, QStringLiteral("/ssr-user/dueDateTime"), signedIn,
           [this](const Call &c) { c.respond(m_billing.dueDateTime(*c.account)); });
    addApi(M::Get, QStringLiteral("/ssr-user/getLl"), signedIn,
           [this](const Call &c) { c.respond(m_billing.traffic(*c.account)); });
    addApi(M::Get, QStringLiteral("/ssr-pay-order/goodList"), anyone,
           [this](const Call &c) { c.respond(m_billing.goodList()); }, Keep::Catalog);
    addApi(M::Get, QStringLiteral("/ssr-pay-order/recharge2/{package}"), signedIn,
           [this](const Call &c) { c.respond(m_billing.recharge(*c.account, c.params[0])); });
    addApi(M::Get, QStringLiteral("/app/version"), anyone, [this](const Call &c) { c.respond(m_billing.appVersion()); },
           Keep::Catalog);
    for (const M method : {M::Get, M::Post}) {
        addPage(method, QStringLiteral("/pay/{order}"), [this, method](const QStringList &params, const HttpRequest &, const Send &send) {
            send(m_paymentPages.respond(params[0], method == M::Post));
        });
    }
    if (m_alipayGateway) {
        m_alipayPayments = std::make_unique<AlipayPayments>(m_billingStore, *m_alipayGateway, m_paymentPages, m_clock);
        addPage(M::Post, QStringLiteral("/alipay/notify"), [this](const QStringList &, const HttpRequest &request, const Send &send) {
            send(m_alipayPayments->notify(request));
        });
        addPage(M::Get, QStringLiteral("/alipay/return"), [this](const QStringList &, const HttpRequest &request, const Send &send) {
            m_alipayPayments->returnPage(request, send);
        });
    }

    // accounts
    addApi(M::Get, QStringLiteral("/ssr-user/registerEmail/{email}"), anyone,
           [this](const Call &c) { m_accounts.requestCode(c.params[0], c.sources, c.respond); });
    addApi(M::Post, QStringLiteral("/ssr-user/register"), anyone, [this](const Call &c) {
        if (const auto body = jsonBody(c.request, c.respond))
            m_accounts.registerAccount(*body, c.sources, c.respond);
    });
    addApi(M::Post, QStringLiteral("/ssr-user/login"), anyone, [this](const Call &c) {
        if (const auto body = jsonBody(c.request, c.respond))
            m_accounts.login(*body, c.sources, c.respond);
    });
    addApi(M::Get, QStringLiteral("/ssr-user/resetPassword/{email}/{deviceId}"), anyone,
           [this](const Call &c) { m_accounts.resetPassword(c.params[0], c.params[1], c.sources, c.respond); });
    for (const M method : {M::Get, M::Post}) {
        addPage(method, QStringLiteral("/account/password/{token}"),
                [this, method](const QStringList &params, const HttpRequest &request, const Send &send) {
                    m_passwordPages.respond(params[0], method == M::Post, request.body, send);
                });
    }

    // administration
    addApi(M::Get, QStringLiteral("/ssr-user/findByEmail/{email}"), signedIn,
           [this](const Call &c) { c.respond(m_admin.findByEmail(*c.account, c.params[0])); });
    addApi(M::Get, QStringLiteral("/ssr-user/topUp/{email}/{period}"), signedIn,
           [this](const Call &c) { c.respond(m_admin.topUp(*c.account, c.params[0], c.params[1])); });

    m_purgeTimer.setInterval(kPurgeIntervalMs);
    connect(&m_purgeTimer, &QTimer::timeout, this, [this] { (void)m_dbWorkers.run([this] { purgeExpired(); }); });
    m_catalogTimer.setInterval(kCatalogPollMs);
    connect(&m_catalogTimer, &QTimer::timeout, this, &ApiServer::pollCatalog);
}

ApiServer::~ApiServer()
{
    // Hashes under way finish while the database workers they report back to
    // still run (they are the last member, so the first to go).
    m_workers.stop();
}

void ApiServer::addApi(HttpMethod method, const QString &pattern, Access access,
                       std::function<void(const Call &)> handler, Keep keep)
{
    m_router.add(int(m_routes.size()), method, pattern);
    m_routes.append(Route{access, keep, std::move(handler), {}});
}

void ApiServer::addPage(HttpMethod method, const QString &pattern, PageHandler handler)
{
    m_router.add(int(m_routes.size()), method, pattern);
    m_routes.append(Route{Access::Anyone, Keep::Never, {}, std::move(handler)});
}

quint16 ApiServer::start()
{
    m_listener = new HttpListener(
        m_options.limits, [this](const HttpRequest &request, const HttpReplier &replier) { handle(request, replier); },
        this);
    // Requests carry their client's address: a trusted proxy's forwarded one.
    m_listener->setClientSource(ClientSource(m_options.trustedProxies));
    if (!m_listener->listen(m_options.listenAddress, m_options.port, m_options.reusePort))
        return 0;
    // Before the first request is read; later purges and reads run on a worker.
    purgeExpired();
    m_purgeTimer.start();
    if (const Result<qint64> version = m_db.catalogVersion())
        m_catalogVersion = *version;
    m_catalogTimer.start();
    return m_listener->serverPort();
}

void ApiServer::pollCatalog()
{
    if (m_pollingCatalog)
        return;
    m_pollingCatalog = m_dbWorkers.run([this] {
        const Result<qint64> version = m_db.catalogVersion();
        const std::optional<qint64> seen = version ? std::optional<qint64>(*version) : std::nullopt;
        QMetaObject::invokeMethod(this, [this, seen] {
            m_pollingCatalog = false;
            if (seen && *seen != m_catalogVersion) {
                m_catalogVersion = *seen;
                m_cache.clear();
            }
        }, Qt::QueuedConnection);
    });
}

struct ApiServer::Outgoing {
    HttpReplier replier;
    HttpResponse response;
};

void ApiServer::sendOnLoop(const HttpReplier &replier, const HttpResponse &response)
{
    // Replies made on the loop queue as well: those of every request read in
    // one turn of the loop go out together after one write of their log lines.
    bool wake = false;
    {
        const QMutexLocker lock(&m_outgoingMutex);
        // A wake-up is already on its way while the queue holds replies.
        wake = m_outgoing.empty();
        m_outgoing.push_back(Outgoing{replier, response});
    }
    if (wake)
        QMetaObject::invokeMethod(this, &ApiServer::sendQueued, Qt::QueuedConnection);
}

void ApiServer::sendQueued()
{
    std::vector<Outgoing> outgoing;
    {
        const QMutexLocker lock(&m_outgoingMutex);
        outgoing.swap(m_outgoing);
    }
    // The log is written before the replies: a client that has its reply
    // finds its request in the log.
    ServerLog::flush();
    for (const Outgoing &out : outgoing)
        out.replier.send(out.response);
}

void ApiServer::purgeExpired()
{
    const qint64 at = m_clock.secs();
    m_codeStore.purgeExpired(at);
    m_throttleStore.purgeExpired(at, m_accounts.longestThrottleWindow());
    m_accountStore.purgeExpired(at);
    // A node resends a report only until it is acknowledged, minutes at most.
    m_nodeStore.purgeReports(at - 7 * 24 * 3600);
    m_billingStore.purgeUnpaidOrders(at - m_options.billing.orderLifetimeSeconds
                                     - (m_alipayGateway ? kLateNotificationSeconds : 0));
}

// Payment links point at the configured public address, or else at the address
// the server listens on; never at a Host header a client made up.
QString ApiServer::publicBase() const
{
    if (!m_options.publicUrl.isEmpty())
        return m_options.publicUrl;
    QString address = m_options.listenAddress.toString();
    if (m_options.listenAddress.protocol() == QAbstractSocket::IPv6Protocol)
        address = QLatin1Char('[') + address + QLatin1Char(']');
    return QStringLiteral("http://%1:%2").arg(address).arg(m_listener ? m_listener->serverPort() : m_options.port);
}

void ApiServer::handle(const HttpRequest &request, const HttpReplier &replier)
{
    QElapsedTimer timer;
    timer.start();
    static const QByteArray prefix = QByteArrayLiteral("/ssr/");
    const QByteArray encodedPath = request.path();

    PathRouter::Match match;
    if (encodedPath.startsWith(prefix))
        match = m_router.match(request.method, encodedPath.mid(prefix.size() - 1));

    // Log lines name the source by a keyed hash: lines of one source can be
    // told apart and followed, but only the key's holder can test an address.
    const QString method = methodName(request.method) + QLatin1Char(' ');
    const QHostAddress source = request.source;
    const QString tag = QStringLiteral("src=") + Crypto::keyed(m_options.secret, QStringLiteral("log-source"),
                                                             source.toString()).left(16) + QLatin1Char(' ');
    const Route *route = match.outcome == PathRouter::Outcome::Matched ? &m_routes[match.id] : nullptr;
    if (route && route->page) {
        const QString path = QStringLiteral("/ssr") + match.pattern;
        const Send send = [this, replier, tag, method, path, timer](const HttpResponse &response) {
            // Logged first: once the reply is out, the client may read the log.
            qInfo().noquote() << tag + method + path << "(page)" << response.status << timer.elapsed() << "ms";
            sendOnLoop(replier, response);
        };
        const bool queued = m_dbWorkers.run([route, params = match.params, request, send] {
            route->page(params, request, send);
        });
        if (!queued)
            send(HttpResponse{503, "text/plain; charset=utf-8", QByteArrayLiteral("busy\n"), {}});
        return;
    }

    // Only the route's pattern is logged: parameters may be e-mail addresses,
    // and the token header never is.
    const QString path = match.pattern.isEmpty() ? QStringLiteral("<unknown path>")
                                                 : QStringLiteral("/ssr") + match.pattern;
    const Answer answer = [this, replier, tag, method, path, timer](const Reply &reply, const HttpResponse &response) {
        qInfo().noquote() << tag + method + path << "->" << reply.code << timer.elapsed() << "ms";
        sendOnLoop(replier, response);
    };
    const Respond respond = [answer](const Reply &reply) { answer(reply, envelopeResponse(reply)); };

    switch (match.outcome) {
    case PathRouter::Outcome::Matched:
        break;
    case PathRouter::Outcome::NotFound:
        return respond(fail(Status::NotFound, QStringLiteral("接口不存在")));
    case PathRouter::Outcome::MethodNotAllowed:
        return respond(fail(Status::MethodNotAllowed, QStringLiteral("请求方法不支持")));
    case PathRouter::Outcome::ParamTooLong:
        return respond(fail(Status::BadRequest, QStringLiteral("参数过长")));
    case PathRouter::Outcome::ParamNotText:
        return respond(fail(Status::BadRequest, QStringLiteral("参数格式错误")));
    }

    // A kept reply anyone may have goes out from here, whatever the workers are doing.
    if (route->keep == Keep::Catalog && route->access == Access::Anyone) {
        if (const std::optional<ReplyCache::Entry> kept = m_cache.find(match.id))
            return answer(kept->reply, kept->response);
    }
    if (route->access == Access::Account)
        return serveSignedIn(match.id, match.params, request, throttleSources(source), answer);
    const bool queued = m_dbWorkers.run([this, id = match.id, params = match.params, request,
                                         sources = throttleSources(source), answer] {
        serve(id, params, request, sources, nullptr, answer);
    });
    if (!queued)
        respond(busy());
}

void ApiServer::serveSignedIn(int routeId, const QStringList &params, const HttpRequest &request,
                              const QStringList &sources, const Answer &answer)
{
    const Respond respond = [answer](const Reply &reply) { answer(reply, envelopeResponse(reply)); };
    const std::optional<QString> tokenHash = AccountController::tokenHash(request.header("token"));
    if (!tokenHash)
        return respond(loginExpired());
    const bool waiting = m_tokenLookups.lookUp(*tokenHash, [this, routeId, params, request, sources, answer,
                                                            respond](const TokenLookups::Found &found, bool shared) {
        // A store that cannot answer is no reason to log the client out.
        if (!found)
            return respond(busy());
        if (!*found)
            return respond(loginExpired());
        if (m_routes[routeId].keep != Keep::Never) {
            if (const std::optional<ReplyCache::Entry> kept = m_cache.find(routeId))
                return answer(kept->reply, kept->response);
        }
        if (!shared)
            return serve(routeId, params, request, sources, &**found, answer);
        // The others the look-up answered do not wait for this handler's statements.
        const bool queued = m_dbWorkers.run([this, routeId, params, request, sources, account = **found, answer] {
            serve(routeId, params, request, sources, &account, answer);
        });
        if (!queued)
            respond(busy());
    });
    if (!waiting)
        respond(busy());
}

void ApiServer::serve(int routeId, const QStringList &params, const HttpRequest &request, const QStringList &sources,
                      const AccountRecord *account, const Answer &answer)
{
    const Respond respond = [answer](const Reply &reply) { answer(reply, envelopeResponse(reply)); };
    const Route &route = m_routes[routeId];
    if (route.keep == Keep::Never)
        return route.api(Call{params, request, sources, account, respond});

    if (const std::optional<ReplyCache::Entry> kept = m_cache.find(routeId))
        return answer(kept->reply, kept->response);
    // Read before the reply is made: a reply made while the catalog changed is not kept.
    const quint64 generation = m_cache.generation();
    const Respond keeping = [this, routeId, generation, answer](const Reply &reply) {
        const HttpResponse response = envelopeResponse(reply);
        if (reply.code == Status::Ok)
            m_cache.fill(routeId, generation, ReplyCache::Entry{reply, response});
        answer(reply, response);
    };
    route.api(Call{params, request, sources, account, keeping});
}
