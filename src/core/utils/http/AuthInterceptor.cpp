#include "utils/http/AuthInterceptor.h"

#include "BuildConfig.h"
#include "utils/SettingsStore.h"
#include "utils/StorageKeys.h"

#include <QNetworkRequest>

namespace AuthInterceptor {

// Suspends on the settings store before touching the request, so the caller must keep the
// referenced request alive until the task finishes. Without a stored token the "token" header is
// left out.
QCoro::Task<> onRequest(QNetworkRequest &request)
{
    const auto token = co_await SettingsStore::instance().get(StorageKeys::kUserToken);
    request.setRawHeader("version", BuildConfig::kAppVersion.toUtf8());
    request.setRawHeader("client", "macos");
    request.setRawHeader("os", "macos");
    if (token)
        request.setRawHeader("token", token->toUtf8());
    request.setRawHeader("fromClient", "macos");
}

} // namespace AuthInterceptor
