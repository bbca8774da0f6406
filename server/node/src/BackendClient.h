#pragma once

#include "NodeState.h"
#include "foundation/Result.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QUrl>

// What changed in the node's user list since a version.
struct UserChanges {
    qint64 version = 0;
    bool full = false; // the whole list: whoever is not in it has left
    QList<AllowedUser> added;
    QStringList removed;
};

// The backend's node API: the user list and the reports, with the node's key
// as a bearer token. TLS is verified against the system's trust store, or the
// CAs SSL_CERT_FILE and SSL_CERT_DIR name; the options allow plain http only
// to loopback.
class BackendClient
{
public:
    BackendClient(QUrl base, QString nodeKey, int timeoutMs = 15000);

    QCoro::Task<Result<UserChanges>> fetchUsers(qint64 since);
    // Sends the report. Success whether the backend applied it now or had
    // applied the same sequence before.
    QCoro::Task<Result<void>> sendReport(const FrozenReport &report, int intervalSeconds);

    // The last failure was a refusal of the report itself, which no repeat
    // will change (a bad report), rather than an unreachable or busy backend.
    bool lastFailureWasRefusal() const { return m_refused; }

private:
    QNetworkRequest request(const QString &path) const;
    QCoro::Task<Result<QJsonValue>> exchange(QNetworkReply *reply);

    QNetworkAccessManager m_network;
    QUrl m_base;
    QByteArray m_authorization;
    QSslConfiguration m_tls;
    int m_timeoutMs;
    bool m_refused = false;
};
