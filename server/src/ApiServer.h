#pragma once

#include "Database.h"
#include "PathRouter.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QJsonValue>

#include <optional>

struct ServerOptions {
    QString dataDir;                               // holds server.sqlite and outbox/
    QHostAddress listenAddress = QHostAddress::LocalHost;
    quint16 port = 18199;
    QString publicUrl;                             // base of payment page addresses; empty: from the request
    int tokenLifetimeDays = 30;
    int trialDays = 3;
    QString resetPassword = QStringLiteral("907381");
    int codeIntervalSeconds = 60;                  // one e-mail code per address per interval
    int codeLifetimeSeconds = 600;
    int codeMaxAttempts = 5;
    int loginFailuresBeforeDelay = 5;              // then each failure locks the account for longer
    double trafficTotalGb = 200;
};

// The HTTP API under /ssr: every reply is a JSON envelope
// {"statusCode", "statusText", "data"} sent with HTTP status 200, except the
// HTML payment pages.
class ApiServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    ApiServer(Database &db, ServerOptions options, QObject *parent = nullptr);

    // Listens on the configured address and port (0 picks a free port); returns the port or 0.
    quint16 start();

    struct Reply {
        int code = 200;
        QString text;
        QJsonValue data = QJsonValue::Null;
    };

    struct Account {
        qint64 id = 0;
        QString email;
        bool admin = false;
        qint64 createdAt = 0;
        qint64 dueAt = 0;
        QString deviceId;
        QVariant trafficUsed;
    };

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    enum Route {
        Lines, V2rayConfig, DueDateTime, Traffic, GoodList, Recharge, RegisterEmail, Register, Login,
        ResetPassword, FindByEmail, TopUp, AppVersion, PayPage, PayConfirm
    };

    Reply dispatch(int route, const QStringList &params, const QHttpServerRequest &request);
    void respondPage(const QHttpServerRequest &request, QTcpSocket *socket, int route, const QStringList &params);

    std::optional<Account> authenticate(const QHttpServerRequest &request) const;
    std::optional<Account> accountByEmail(const QString &email) const;
    QString issueToken(qint64 userId);

    Reply lines(const Account &account);
    Reply v2rayConfig(const Account &account, const QString &lineId, const QString &mode);
    Reply dueDateTime(const Account &account);
    Reply traffic(const Account &account);
    Reply goodList();
    Reply recharge(const Account &account, const QString &position, const QHttpServerRequest &request);
    Reply registerEmail(const QString &email);
    Reply registerAccount(const QJsonObject &body);
    Reply login(const QJsonObject &body);
    Reply resetPassword(const QString &email, const QString &deviceId);
    Reply findByEmail(const Account &admin, const QString &email);
    Reply topUp(const Account &admin, const QString &email, const QString &period);
    Reply appVersion();

    QString payPage(const QString &orderNo, bool confirm, int *httpStatus);
    QString publicBase(const QHttpServerRequest &request) const;
    bool writeMail(const QString &address, const QString &code);
    bool passwordMatches(const std::optional<Account> &account, const QString &password);

    Database &m_db;
    ServerOptions m_options;
    PathRouter m_router;
    QString m_dummyHash;
};
