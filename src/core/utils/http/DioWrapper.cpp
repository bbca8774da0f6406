/*
 * Turns a raw reply body, or the reason there is none, into the envelope callers work with. A body
 * passes through parseBody, then a check of its shape and status code, and is read by BaseResponse
 * as a success or a refusal. Anything unreadable comes back as a RequestFailure of kind Other,
 * which errorWrapper can turn into an envelope with a message for the user.
 */
#include "utils/http/DioWrapper.h"

#include <QDebug>

#include <optional>

namespace {

// Builds the document exactly as Json::parse does, but keeps the library's
// error number where Json::parse would throw.
class DocumentParser
{
public:
    // The false turns off the DOM builder's own exceptions; errors reach parse_error below
    // instead.
    explicit DocumentParser(Json &document)
        : m_dom(document, false)
    {
    }

    std::optional<int> error() const { return m_error; }

    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return m_dom.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return m_dom.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t &text) { return m_dom.number_float(value, text); }
    bool string(Json::string_t &value) { return m_dom.string(value); }
    bool binary(Json::binary_t &value) { return m_dom.binary(value); }
    bool start_object(std::size_t size) { return m_dom.start_object(size); }
    bool key(Json::string_t &value) { return m_dom.key(value); }
    bool end_object() { return m_dom.end_object(); }
    bool start_array(std::size_t size) { return m_dom.start_array(size); }
    bool end_array() { return m_dom.end_array(); }
    bool parse_error(std::size_t, const std::string &, const Json::exception &error)
    {
        // Keeps only the number, not the exception's text, which can quote parts of the body.
        // Returning false stops the parse.
        m_error = error.id;
        return false;
    }

private:
    nlohmann::detail::json_sax_dom_parser<Json> m_dom;
    std::optional<int> m_error;
};

// The body as a JSON document, or the library's number for why it is none.
BasicResult<Json, int> parseBody(const QByteArray &body)
{
    Json document;
    DocumentParser parser(document);
    // The returned flag can be ignored because a syntax error is recorded in the parser; the
    // document may then be half built and is dropped.
    Json::sax_parse(body.constBegin(), body.constEnd(), &parser);
    if (const std::optional<int> error = parser.error())
        return BasicFailure<int>{*error};
    return document;
}

ReplyFailure unreadable(QString detail)
{
    return {RequestFailure{RequestFailure::Kind::Other, std::move(detail)}};
}

ReplyResult fromEnvelope(Result<BaseResponse> envelope)
{
    if (!envelope)
        return unreadable(envelope.error());
    return std::move(envelope).value();
}

} // namespace

namespace DioWrapper {

ReplyResult responseWrapper(const QByteArray &body, const QString &loggedAddress)
{
    const BasicResult<Json, int> parsed = parseBody(body);
    if (!parsed)
        return unreadable(BaseResponse::unreadableReply(parsed.error()));
    const Json &envelope = *parsed;
    qDebug().noquote() << QStringLiteral("请求地址:") + loggedAddress;
    // Valid JSON such as [1] or 7 gets past the parser and is turned away here.
    if (!envelope.is_object())
        return unreadable(QStringLiteral("reply is not a JSON object"));

    // The type is tested before the value, so a missing code or a string such as "5" counts as a
    // refusal, not as a success.
    const auto code = envelope.find("statusCode");
    if (code != envelope.end() && code->is_number() && *code == BaseResponse::kSuccess)
        return fromEnvelope(BaseResponse::fromJson(envelope));
    // An expired session only adds a log line; its envelope takes the same refusal path as other
    // codes.
    if (code != envelope.end() && code->is_number() && *code == BaseResponse::kUnauthorized)
        qDebug().noquote() << QStringLiteral("用户会话过期，请重新登录！");
    return fromEnvelope(BaseResponse::fromRefusal(envelope));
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
        // The message equals that of Cancelled, so this flag is what lets callers tell the two
        // apart.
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
