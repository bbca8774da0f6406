#pragma once

#include "Envelope.h"
#include "HttpListener.h"
#include "PathRouter.h"
#include "PaymentPages.h"
#include "Repository.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <optional>

struct ServerOptions {
    QString dataDir;                               // holds server.sqlite, server.key and outbox/
    QHostAddress listenAddress = QHostAddress::LocalHost;
    quint16 port = 18199;
    QString publicUrl;                             // base of payment page addresses; empty: the listen address
    QByteArray secret;                             // keys the stored hashes of codes and throttle keys
    int tokenLifetimeDays = 30;
    int trialDays = 3;
    QString resetPassword = QStringLiteral("907381");
    int codeIntervalSeconds = 60;                  // one e-mail code per address per interval
    int codeLifetimeSeconds = 600;
    int codeMaxAttempts = 5;
    int loginFailuresBeforeDelay = 5;              // per account and source address, then locked for longer each time
    int sourceFailuresBeforeDelay = 30;            // per source address, over all accounts
    int codeMailsPerSource = 30;                   // e-mail codes per source address per throttle window
    int codeMailsOverall = 200;                    // e-mail codes of all senders per throttle window
    int codeChecksPerSource = 20;                  // wrong codes per source address per throttle window
    int resetsPerSource = 20;                      // reset requests per source address per throttle window
    int resetsPerAccountAndSource = 10;            // reset requests per account and source address per hour
    int throttleWindowSeconds = 600;
    int keepTokens = 10;                           // live tokens per account; older ones end
    int passwordWorkers = 0;                       // threads hashing passwords; 0: one less than the cores
    int maxPasswordJobs = 0;                       // hashing jobs running or waiting; 0: four per worker
    double trafficTotalGb = 200;
    HttpLimits limits;
};

// The HTTP API under /ssr: every reply is a JSON envelope
// {"statusCode", "statusText", "data"} sent with HTTP status 200, except the
// HTML payment pages. Password hashing runs on worker threads, so the event
// loop keeps answering while logins are checked.
class ApiServer : public QObject
{
    Q_OBJECT

public:
    ApiServer(Repository &repo, ServerOptions options, QObject *parent = nullptr);
    ~ApiServer() override;

    // Listens on the configured address and port (0 picks a free port); returns the port or 0.
    quint16 start();

private:
    enum Route {
        Lines, V2rayConfig, DueDateTime, Traffic, GoodList, Recharge, RegisterEmail, Register, Login,
        ResetPassword, FindByEmail, TopUp, AppVersion, PayPage, PayConfirm
    };
    using Respond = std::function<void(const Reply &)>;

    void handle(const HttpRequest &request, const HttpReplier &replier);
    void dispatch(int route, const QStringList &params, const HttpRequest &request, const Respond &respond);
    std::optional<AccountRecord> authenticate(const HttpRequest &request) const;

    // accounts (AccountRoutes.cpp)
    Reply registerEmail(const QString &email, const QString &source);
    void registerAccount(const QJsonObject &body, const QString &source, const Respond &respond);
    void login(const QJsonObject &body, const QString &source, const Respond &respond);
    void resetPassword(const QString &email, const QString &deviceId, const QString &source, const Respond &respond);
    bool writeMail(const QString &address, const QString &code);
    QString issueToken(qint64 userId);
    void countLoginFailure(const QString &key, int freeFailures, qint64 now);

    // lines (LineRoutes.cpp)
    Reply lines();
    Reply v2rayConfig(const AccountRecord &account, const QString &lineId, const QString &mode);

    // billing (BillingRoutes.cpp)
    Reply dueDateTime(const AccountRecord &account);
    Reply traffic(const AccountRecord &account);
    Reply goodList();
    Reply recharge(const AccountRecord &account, const QString &position);
    Reply appVersion();
    QString publicBase() const;

    // administration (AdminRoutes.cpp)
    Reply findByEmail(const AccountRecord &admin, const QString &email);
    Reply topUp(const AccountRecord &admin, const QString &email, const QString &period);

    // A key for stored throttle and code rows that does not reveal its parts.
    QString keyed(const QString &kind, const QString &value) const;
    bool passwordWorkersFull() const;
    // Runs slow work on a password worker and hands its result to done on the event loop.
    bool offload(std::function<QVariant()> work, std::function<void(const QVariant &)> done);

    Repository &m_repo;
    ServerOptions m_options;
    PathRouter m_router;
    PaymentPages m_pages;
    HttpListener *m_listener = nullptr;
    QTimer m_purgeTimer;
    QString m_dummyHash;
    int m_passwordJobs = 0;
    QThreadPool m_workers; // last: destroyed first, so no job outlives the members it uses
};
