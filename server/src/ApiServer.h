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
#include "http/PathRouter.h"
#include "payments/PaymentPages.h"
#include "ServerOptions.h"
#include "base/Clock.h"
#include "db/ThrottleStore.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class Database;
class HttpListener;
class HttpReplier;

// The HTTP API under /ssr: every reply is a JSON envelope
// {"statusCode", "statusText", "data"} sent with HTTP status 200, except the
// HTML pages. The server owns the stores of each section and one controller
// per area, and maps each route to its controller.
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
    using Send = std::function<void(const HttpResponse &)>;
    using PageHandler = std::function<void(const QStringList &params, const HttpRequest &, const Send &)>;
    struct Route {
        Access access = Access::Anyone;
        std::function<void(const Call &)> api; // envelope replies
        PageHandler page;                      // HTML pages
    };

    void addApi(HttpMethod method, const QString &pattern, Access access,
                std::function<void(const Call &)> handler);
    void addPage(HttpMethod method, const QString &pattern, PageHandler handler);
    void handle(const HttpRequest &request, const HttpReplier &replier);
    void purgeExpired();
    QString publicBase() const;

    ServerOptions m_options;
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
};
