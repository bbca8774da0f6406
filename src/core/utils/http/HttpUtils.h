#pragma once

#include "utils/http/BackendApi.h"
#include "utils/http/DioWrapper.h"
#include "utils/http/api.h"
#include "utils/http/base_res.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QStringList>
#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

// The one HTTP facade of the client. Every call completes with a BaseResponse
// and never fails, and is announced when it ends (callFinished): the
// application dismisses its loading overlay then.
class HttpUtils : public QObject
{
    Q_OBJECT

public:
    struct Timeouts {
        std::chrono::milliseconds connect{150'000};
        std::chrono::milliseconds receive{150'000};
        std::chrono::milliseconds send{10'000};
    };

    static HttpUtils &instance();

    static QCoro::Task<BaseResponse> get(ApiPath path);
    static QCoro::Task<BaseResponse> post(ApiPath path, PostParams params);
    // A catalogue entry (BackendApi) with its own method.
    static QCoro::Task<BaseResponse> send(ApiCall call);

    // Start-up probe: a plain TCP connect, closed at once. No time limit of its
    // own beyond the operating system's connect time-out.
    static QCoro::Task<bool> isIPAndPortReachable(QString host, quint16 port = Api::kPort);

    // Tests: shorter time-outs and other pinned keys from the next reset on,
    // and a reset: those settings, the trust store read again and a fresh
    // network access manager (no cached connections or TLS sessions).
    static void setTimeoutsForTesting(Timeouts timeouts);
    static void setPinnedKeysForTesting(QStringList pins);
    static void resetForTesting();

    // "//" after the scheme collapsed to "/".
    static QString joinAddress(const QString &base, const QString &path);

public Q_SLOTS:
    // Every call still waiting ends at once as a failure marked abandoned,
    // which screens do not report: the user stopped waiting for it.
    void abandonCalls();

Q_SIGNALS:
    // A call has ended, with an answer or without; its caller resumes next.
    void callFinished();

private:
    explicit HttpUtils(Timeouts timeouts);

    QCoro::Task<BaseResponse> _request(ApiPath path, ApiCall::Method method, PostParams params);
    // One request on the wire, to its reply or its failure.
    QCoro::Task<ReplyResult> exchange(QUrl url, QString loggedAddress, ApiCall::Method method, PostParams params);

    // The trust store and protocols every https request is checked with.
    const QSslConfiguration &tls();

    Timeouts m_timeouts;
    std::optional<QSslConfiguration> m_tls; // read at the first https request
    QStringList m_pinnedKeys; // base64 SHA-256 of accepted SubjectPublicKeyInfos; empty: no pinning
    std::unique_ptr<QNetworkAccessManager> m_network;
    QSet<QNetworkReply *> m_waiting;   // calls without their reply yet
    QSet<QNetworkReply *> m_abandoned; // those of them that abandonCalls() ended
};
