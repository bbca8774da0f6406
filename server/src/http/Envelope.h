#pragma once

#include "BasicResult.h"
#include "http/HttpMessage.h"

#include <QJsonValue>
#include <QString>

#include <functional>

// The reply codes of the API envelope (sent with HTTP status 200).
namespace Status {
constexpr int Ok = 200;
constexpr int BadRequest = 400;
constexpr int Unauthorized = 401;
constexpr int Forbidden = 403;
constexpr int NotFound = 404;
constexpr int MethodNotAllowed = 405;
constexpr int Conflict = 409;
constexpr int TooMany = 429;
constexpr int LoginExpired = 440;
constexpr int Info = 500;
constexpr int Unavailable = 503;
} // namespace Status

// One API reply: {"statusCode", "statusText", "data"}.
struct Reply {
    int code = Status::Ok;
    QString text;
    QJsonValue data = QJsonValue::Null;
};

// What a handler needs from a request, or the reply that refuses the request
// without it:  return Refusal{fail(Status::BadRequest, ...)};
template <typename T>
using Refusable = BasicResult<T, Reply>;
using Refusal = BasicFailure<Reply>;

// Hands a reply to the connection that asked.
using Respond = std::function<void(const Reply &)>;

Reply fail(int code, const QString &text);
Reply loginExpired();
Reply forbidden();
Reply busy();        // storage, mail or the password workers cannot take more now
Reply tooOften();    // a throttle refused the request

// The envelope as it goes on the wire: JSON, HTTP status 200.
HttpResponse envelopeResponse(const Reply &reply);
