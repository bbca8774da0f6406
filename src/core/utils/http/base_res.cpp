#include "utils/http/base_res.h"

#include <QDebug>

#include <cstdint>
#include <limits>

namespace {

const QString kNone = QStringLiteral("无");

// The JSON library's numbers for the ways a member can be wrong.
constexpr int kWrongType = 302;
constexpr int kMissingKey = 403;
constexpr int kOutOfRange = 406;

// "statusText" as a text; a value of another JSON type is a malformed reply.
Result<QString> statusTextOf(const Json &envelope)
{
    const auto it = envelope.find("statusText");
    if (it == envelope.end() || it->is_null())
        return QString();
    if (!it->is_string())
        return Failure{BaseResponse::unreadableReply(kWrongType)};
    return QString::fromStdString(it->get_ref<const std::string &>());
}

// "statusCode" must be a JSON integer that an int holds; any other value is
// a malformed reply (cut to an int, 2^32 + 200 would read as 200).
Result<int> statusCodeOf(const Json &value)
{
    if (!value.is_number_integer())
        return Failure{BaseResponse::unreadableReply(kWrongType)};
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<int>::max())
                                   : (value.get<std::int64_t>() < std::numeric_limits<int>::min()
                                      || value.get<std::int64_t>() > std::numeric_limits<int>::max()))
        return Failure{BaseResponse::unreadableReply(kOutOfRange)};
    return value.get<int>();
}

// An envelope with its status code and text, or why the reply is unreadable.
Result<BaseResponse> withStatus(const Result<int> &statusCode, const Json &envelope)
{
    if (!statusCode)
        return Failure{statusCode.error()};
    const Result<QString> statusText = statusTextOf(envelope);
    if (!statusText)
        return Failure{statusText.error()};
    BaseResponse res;
    res.statusCode = *statusCode;
    res.statusText = *statusText;
    return res;
}

} // namespace

Result<BaseResponse> BaseResponse::fromJson(const Json &envelope)
{
    const auto code = envelope.find("statusCode");
    if (code == envelope.end())
        return Failure{unreadableReply(kMissingKey)};
    Result<BaseResponse> status = withStatus(statusCodeOf(*code), envelope);
    if (!status)
        return status;

    BaseResponse res = std::move(status).value();
    res.dataList.emplace();

    const auto it = envelope.find("data");
    const Json payload = it == envelope.end() ? Json() : *it;
    qDebug().noquote() << QStringLiteral("响应对象类型>>>>>") + jsonTypeName(payload);
    if (payload.is_array())
        res.dataList = payload.get<std::vector<Json>>();
    else if (payload.is_boolean())
        ; // a boolean payload is stored nowhere
    else if (payload.is_null())
        res.data = Json(kNone.toStdString());
    else
        res.data = payload;
    return res;
}

Result<BaseResponse> BaseResponse::fromRefusal(const Json &envelope)
{
    const auto it = envelope.find("statusCode");
    Result<BaseResponse> res = withStatus(
        (it == envelope.end() || it->is_null()) ? Result<int>(kMessage) : statusCodeOf(*it), envelope);
    if (res)
        res.value().data = Json("");
    return res;
}

BaseResponse BaseResponse::fromFailure(const QString &message)
{
    BaseResponse res;
    res.statusCode = kNoReply;
    res.statusText = message;
    res.data = Json("");
    return res;
}

QString BaseResponse::unreadableReply(int jsonError)
{
    return QStringLiteral("unreadable reply (JSON error %1)").arg(jsonError);
}

QString BaseResponse::dataText() const
{
    return data ? jsonToText(*data) : QString();
}

const std::vector<Json> &BaseResponse::items() const
{
    static const std::vector<Json> empty;
    return dataList ? *dataList : empty;
}
