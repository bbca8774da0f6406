#pragma once

#include "BasicResult.h"
#include "utils/http/base_res.h"

#include <QByteArray>
#include <QString>

// Why a call produced no usable reply.
struct RequestFailure {
    enum class Kind {
        Timeout,   // connect, send or receive time-out
        Cancelled, // the request was cancelled
        Abandoned, // the user stopped waiting for it ("取消" on the loading overlay)
        Insecure,  // no verified TLS connection: a certificate, handshake or pin refused,
                   // or plain HTTP asked for where only TLS may go
        Other,     // any other transport failure, or an unreadable reply
    };

    Kind kind = Kind::Other;
    QString detail; // for the debug console; never carries addresses or secrets
};

// A call's envelope, or why there is none.
using ReplyResult = BasicResult<BaseResponse, RequestFailure>;
using ReplyFailure = BasicFailure<RequestFailure>;

// Turns replies and failures into envelopes.
namespace DioWrapper {

// Decodes a reply body. Logs "请求地址:" with the address (already free of
// personal data). Returns the failure instead when the body is not a usable
// envelope (not JSON, not an object, members of the wrong type).
ReplyResult responseWrapper(const QByteArray &body, const QString &loggedAddress);

BaseResponse errorWrapper(const RequestFailure &failure);

} // namespace DioWrapper
