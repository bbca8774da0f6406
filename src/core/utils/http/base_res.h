#pragma once

#include "base/Result.h"
#include "utils/http/Json.h"

#include <QString>

#include <optional>
#include <vector>

// The envelope of every backend reply or failed call.
struct BaseResponse {
    static constexpr int kSuccess = 200;
    static constexpr int kUnauthorized = 401;
    static constexpr int kLoginExpired = 440;
    static constexpr int kMessage = 500;
    static constexpr int kNoReply = -1;

    std::optional<int> statusCode;
    std::optional<QString> statusText;
    std::optional<Json> data;                  // the payload when it is not an array
    std::optional<std::vector<Json>> dataList; // the payload when it is an array
    // The user gave up waiting for this call: a failure that is not reported.
    bool abandoned = false;

    // From a reply whose "statusCode" is 200. The envelope must be an object.
    // A member of the wrong type makes the reply unreadable (the failure is
    // unreadableReply()'s text).
    static Result<BaseResponse> fromJson(const Json &envelope);
    // From a reply whose "statusCode" is not 200 (500 when it is missing).
    static Result<BaseResponse> fromRefusal(const Json &envelope);
    // A call that produced no usable reply.
    static BaseResponse fromFailure(const QString &message);

    // The detail of a reply that could not be read, by the JSON library's
    // number for the error: only the kind of error, never the bytes, which
    // can be the token of a login reply.
    static QString unreadableReply(int jsonError);

    int code() const { return statusCode.value_or(kNoReply); }
    QString text() const { return statusText.value_or(QString()); }
    bool isSuccess() const { return statusCode == kSuccess; }
    bool isAbandoned() const { return abandoned; }

    // `data` in its plain text form; the empty text when absent.
    QString dataText() const;
    // `dataList`, empty when absent.
    const std::vector<Json> &items() const;
};
