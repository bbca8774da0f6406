#include "utils/http/base_res.h"

#include <QDebug>

#include <cstdint>
#include <limits>

namespace {

const QString kNone = QStringLiteral("无");

// "statusText" as a text; a value of another JSON type is a malformed reply.
QString statusTextOf(const Json &envelope)
{
    const auto it = envelope.find("statusText");
    if (it == envelope.end() || it->is_null())
        return {};
    return QString::fromStdString(it->get<std::string>()); // throws on a non-string
}

// "statusCode" must be a JSON integer that an int holds; any other value is
// a malformed reply (cut to an int, 2^32 + 200 would read as 200).
int statusCodeOf(const Json &value)
{
    if (!value.is_number_integer())
        throw Json::type_error::create(302, "statusCode is not an integer", &value);
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<int>::max())
                                   : (value.get<std::int64_t>() < std::numeric_limits<int>::min()
                                      || value.get<std::int64_t>() > std::numeric_limits<int>::max()))
        throw Json::out_of_range::create(406, "statusCode is out of range", &value);
    return value.get<int>();
}

} // namespace

BaseResponse BaseResponse::fromJson(const Json &envelope)
{
    BaseResponse res;
    res.dataList.emplace();
    res.statusCode = statusCodeOf(envelope.at("statusCode"));
    res.statusText = statusTextOf(envelope);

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

BaseResponse BaseResponse::fromRefusal(const Json &envelope)
{
    BaseResponse res;
    const auto it = envelope.find("statusCode");
    res.statusCode = (it == envelope.end() || it->is_null()) ? kMessage : statusCodeOf(*it);
    res.statusText = statusTextOf(envelope);
    res.data = Json("");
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

QString BaseResponse::dataText() const
{
    return data ? jsonToText(*data) : QString();
}

const std::vector<Json> &BaseResponse::items() const
{
    static const std::vector<Json> empty;
    return dataList ? *dataList : empty;
}
