#include "utils/http/DioWrapper.h"

#include <QDebug>

namespace DioWrapper {

std::variant<BaseResponse, RequestFailure> responseWrapper(const QByteArray &body,
                                                           const QString &loggedAddress)
{
    try {
        const Json envelope = Json::parse(body.constBegin(), body.constEnd());
        qDebug().noquote() << QStringLiteral("请求地址:") + loggedAddress;
        if (!envelope.is_object())
            return RequestFailure{RequestFailure::Kind::Other, QStringLiteral("reply is not a JSON object")};

        const auto code = envelope.find("statusCode");
        if (code != envelope.end() && code->is_number() && *code == BaseResponse::kSuccess)
            return BaseResponse::fromJson(envelope);
        if (code != envelope.end() && code->is_number() && *code == BaseResponse::kUnauthorized)
            qDebug().noquote() << QStringLiteral("用户会话过期，请重新登录！");
        return BaseResponse::fromRefusal(envelope);
    } catch (const Json::exception &error) {
        // The library's message quotes the bytes it last read, which can be
        // the token of a login reply: only the kind of error is told.
        return RequestFailure{RequestFailure::Kind::Other,
                              QStringLiteral("unreadable reply (JSON error %1)").arg(error.id)};
    }
}

BaseResponse errorWrapper(const RequestFailure &failure)
{
    switch (failure.kind) {
    case RequestFailure::Kind::Timeout:
        return BaseResponse::fromFailure(QStringLiteral("连接服务器超时"));
    case RequestFailure::Kind::Cancelled:
        return BaseResponse::fromFailure(QStringLiteral("连接被取消"));
    case RequestFailure::Kind::Abandoned: {
        BaseResponse res = BaseResponse::fromFailure(QStringLiteral("连接被取消"));
        res.abandoned = true;
        return res;
    }
    case RequestFailure::Kind::Insecure:
        return BaseResponse::fromFailure(QStringLiteral("无法建立安全连接，请检查网络或系统时间"));
    case RequestFailure::Kind::Other:
        break;
    }
    return BaseResponse::fromFailure(QStringLiteral("未知错误"));
}

} // namespace DioWrapper
