/*
 * Runs a server process, points the client's API base address at its port, creates three accounts
 * with the server's own tool, then logs in the administrator and one customer through the client's
 * request code. start() must have succeeded before account() or dueDate() is called, since both go
 * through the server and send the administrator's token.
 */
#pragma once

#include "ServerHarness.h"

#include "utils/http/BackendApi.h"
#include "utils/http/HttpUtils.h"
#include "utils/http/api.h"

#include <QJsonObject>

#include <memory>

// The reference backend with the demo data, an administrator and two
// customers, each signed in once; the suite picks whose token the client sends.
class ReferenceBackend
{
public:
    static inline const QString kAdmin = QStringLiteral("admin@example.org");
    static inline const QString kUser = QStringLiteral("demo@example.org");
    static inline const QString kOther = QStringLiteral("other@example.org");
    static inline const QByteArray kPassword = "Demo-pass-2024";

    bool start()
    {
        server = std::make_unique<ServerProcess>();
        if (!server->start())
            return false;
        Api::setBaseUrl(QStringLiteral("http://127.0.0.1:%1/ssr").arg(server->port()));
        if (server->runTool({QStringLiteral("--add-admin"), kAdmin}, kPassword + "\n") != 0
            || server->runTool({QStringLiteral("--add-user"), kUser}, kPassword + "\n") != 0
            || server->runTool({QStringLiteral("--add-user"), kOther}, kPassword + "\n") != 0)
            return false;
        adminToken = logIn(kAdmin);
        userToken = logIn(kUser);
        return !adminToken.isEmpty() && !userToken.isEmpty();
    }

    // The account's record as the administrator's look-up returns it.
    QJsonObject account(const QString &email) const
    {
        // The token is passed explicitly, so the answer does not depend on which login a suite has
        // stored for the client.
        return server->get("/ssr-user/findByEmail/" + email.toUtf8(), adminToken).data().toObject();
    }
    // A record without the field gives an empty string.
    QString dueDate(const QString &email) const { return account(email).value(QStringLiteral("dueDate")).toString(); }

    std::unique_ptr<ServerProcess> server;
    QString adminToken;
    QString userToken;

private:
    static QString logIn(const QString &email)
    {
        const BaseResponse res =
            QCoro::waitFor(HttpUtils::send(BackendApi::login(email, QString::fromLatin1(kPassword))));
        // A refused login becomes an empty token, which start() reports as failure.
        return res.isSuccess() ? res.dataText() : QString();
    }
};
