/*
 * Builds the API's replies and wraps them for the wire. The outcome travels as statusCode inside
 * the JSON while the HTTP status stays 200, so a client must read the body to see a refusal.
 * Refusals made through fail() carry null data.
 */
#include "http/Envelope.h"

#include <QJsonDocument>
#include <QJsonObject>

Reply fail(int code, const QString &text)
{
    return Reply{code, text, QJsonValue::Null};
}

Reply loginExpired()
{
    return fail(Status::LoginExpired, QStringLiteral("登录信息已过期，请重新登录"));
}

Reply forbidden()
{
    return fail(Status::Forbidden, QStringLiteral("无权限执行此操作"));
}

Reply busy()
{
    return fail(Status::Unavailable, QStringLiteral("服务器繁忙，请稍后再试"));
}

Reply tooOften()
{
    return fail(Status::TooMany, QStringLiteral("操作过于频繁，请稍后再试"));
}

HttpResponse envelopeResponse(const Reply &reply)
{
    const QJsonObject envelope{{QStringLiteral("statusCode"), reply.code},
                               {QStringLiteral("statusText"), reply.text},
                               {QStringLiteral("data"), reply.data}};
    return HttpResponse{200, "application/json; charset=utf-8", QJsonDocument(envelope).toJson(QJsonDocument::Compact),
                        {}};
}
