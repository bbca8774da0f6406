#pragma once

#include "accounts/AccountController.h"
#include "accounts/AccountStore.h"
#include "admin/AdminController.h"
#include "payments/AlipayGateway.h"
#include "payments/AlipayPayments.h"
#include "billing/BillingController.h"
#include "billing/BillingStore.h"
#include "accounts/CodeStore.h"
#include "lines/LineController.h"
#include "lines/LineStore.h"
#include "mail/Mailer.h"
#include "lines/NodeController.h"
#include "lines/NodeStore.h"
#include "accounts/PasswordPages.h"
#include "accounts/PasswordWorkers.h"
#include "accounts/TokenLookups.h"
#include "http/PathRouter.h"
#include "payments/PaymentPages.h"
#include "ServerOptions.h"
#include "db/DatabaseWorkers.h"
#include "foundation/Clock.h"
#include "db/ThrottleStore.h"
#include "http/ReplyCache.h"

#include <QMutex>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class Database;
class HttpListener;
class HttpReplier;

// The HTTP API under /ssr: every reply is a JSON envelope
// {"statusCode", "statusText", "data"} sent with HTTP status 200, except the
// HTML pages. The server owns the stores of each section and one controller
// per area, and maps each route to its controller.
//
// The event loop parses, routes and writes; every route that reads or writes
// the store runs on a database worker, whose reply comes back to the loop.
// Replies made from the catalog alone are kept until the catalog clock moves,
// which every server on the database polls, so a version check is answered
// on the loop without waiting for any worker.
class ApiServer : public QObject
{
    Q_OBJECT

public:
    // The controllers read the time from `clock`.
    ApiServer(Database &db, ServerOptions options, const Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~ApiServer() override;

    // Listens on the configured address and port (0 picks a free port); returns the port or 0.
    quint16 start();

private:
    // What a route handler gets: the path's parameters, the request, its
    // source's throttle keys, the signed-in account (routes that need one) and
    // where the reply goes.
    struct Call {
        const QStringList &params;
        const HttpRequest &request;
        const QStringList &sources;
        const AccountRecord *account;
        const Respond &respond;
    };
    enum class Access { Anyone, Account };
    // Catalog: the reply depends on nothing but the catalog, and is kept.
    enum class Keep { Never, Catalog };
    using Send = std::function<void(const HttpResponse &)>;
    // A reply with its wire form, which a kept reply already has.
    using Answer = std::function<void(const Reply &, const HttpResponse &)>;
    using PageHandler = std::function<void(const QStringList &params, const HttpRequest &, const Send &)>;
    struct Route {
        Access access = Access::Anyone;
        Keep keep = Keep::Never;
        std::function<void(const Call &)> api; // envelope replies
        PageHandler page;                      // HTML pages
    };

    void addApi(HttpMethod method, const QString &pattern, Access access,
                std::function<void(const Call &)> handler, Keep keep = Keep::Never);
    void addPage(HttpMethod method, const QString &pattern, PageHandler handler);
    void handle(const HttpRequest &request, const HttpReplier &replier);
    // On a database worker: the route's handler, for the signed-in account
    // (null on routes anyone may use), or the kept reply.
    void serve(int routeId, const QStringList &params, const HttpRequest &request, const QStringList &sources,
               const AccountRecord *account, const Answer &answer);
    // A route for accounts: the token's account looked up, then served.
    void serveSignedIn(int routeId, const QStringList &params, const HttpRequest &request, const QStringList &sources,
                       const Answer &answer);
    // Sends from whichever thread made the reply, on the event loop. Replies
    // queue up and go out together, after the log lines gathered meanwhile:
    // the loop wakes once for all that queued while it was busy, not once per
    // reply, and writes the log once.
    void sendOnLoop(const HttpReplier &replier, const HttpResponse &response);
    void sendQueued();
    void purgeExpired();
    void pollCatalog();
    QString publicBase() const;

    ServerOptions m_options;
    Database &m_db;
    const Clock &m_clock;
    AccountStore m_accountStore;
    CodeStore m_codeStore;
    ThrottleStore m_throttleStore;
    LineStore m_lineStore;
    BillingStore m_billingStore;
    NodeStore m_nodeStore;
    Mailer m_mailer;
    std::unique_ptr<AlipayGateway> m_alipayGateway; // null without Alipay
    PasswordWorkers m_workers;
    AccountController m_accounts;
    LineController m_lines;
    NodeController m_nodes;
    BillingController m_billing;
    AdminController m_admin;
    PaymentPages m_paymentPages;
    std::unique_ptr<AlipayPayments> m_alipayPayments;
    PasswordPages m_passwordPages;
    PathRouter m_router;
    QList<Route> m_routes; // by route id
    HttpListener *m_listener = nullptr;
    QTimer m_purgeTimer;
    ReplyCache m_cache;
    QTimer m_catalogTimer;
    qint64 m_catalogVersion = -1;
    bool m_pollingCatalog = false;
    TokenLookups m_tokenLookups;
    struct Outgoing;
    QMutex m_outgoingMutex;
    std::vector<Outgoing> m_outgoing; // under m_outgoingMutex
    // Last: stopped first, so no job outlives the stores and controllers it uses.
    DatabaseWorkers m_dbWorkers;
};
