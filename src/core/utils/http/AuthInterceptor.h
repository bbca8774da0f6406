#pragma once

#include <QCoroTask>

class QNetworkRequest;

// Stamps every outgoing request with the client's identity headers and, when
// signed in, the login token read afresh from the settings store.
namespace AuthInterceptor {

QCoro::Task<> onRequest(QNetworkRequest &request);

} // namespace AuthInterceptor
