/*
 * Walks the candidate servers one at a time, so a slow probe delays those behind it. The first
 * reachable one sets the base URL and ends the walk; if none answers, the base URL stays as it
 * was.
 */
#include "utils/http/EndpointSelection.h"

#include "utils/http/HttpUtils.h"
#include "utils/http/api.h"

#include <QDebug>

QCoro::Task<> initBaseUrl()
{
    // A copy: the list must not change under the walk.
    const QList<ApiModal> candidates = Api::apiList();
    for (const ApiModal &candidate : candidates) {
        const bool reachable = co_await HttpUtils::isIPAndPortReachable(candidate.host, candidate.port);
        if (reachable) {
            Api::setBaseUrl(Api::baseUrlFor(candidate));
            for (int i = 0; i < 3; ++i) {
                qDebug().noquote() << QStringLiteral(">>>>>>>>请求地址【") + candidate.host
                        + QStringLiteral("】验证通过：") + Api::baseUrl();
            }
            co_return;
        }
        for (int i = 0; i < 3; ++i) {
            // The address printed last is the base URL still in force, not the failed candidate's.
            qDebug().noquote() << QStringLiteral("×××××××××请求地址【") + candidate.host
                    + QStringLiteral("】验证不通过：") + Api::baseUrl();
        }
    }
}
