#pragma once

#include "utils/http/BackendApi.h"
#include "utils/http/api.h"
#include "utils/http/base_res.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QCoroTask>

#include <chrono>
#include <memory>

// The one HTTP facade of the client. Every call completes with a BaseResponse
// and never fails; the loading overlay is dismissed after each call.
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

    // Tests: shorter time-outs for the next instance, and a fresh instance.
    static void setTimeoutsForTesting(Timeouts timeouts);
    static void resetForTesting();

    // "//" after the scheme collapsed to "/".
    static QString joinAddress(const QString &base, const QString &path);

private:
    explicit HttpUtils(Timeouts timeouts);

    QCoro::Task<BaseResponse> _request(ApiPath path, ApiCall::Method method, PostParams params);

    Timeouts m_timeouts;
    QNetworkAccessManager m_network;
};
