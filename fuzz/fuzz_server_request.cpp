// The backend's reading of a request: the path with its parameters, matched
// against the routes it serves, and a JSON body. Input: the encoded path, a
// line feed, the body.
#include "FuzzSupport.h"

#include "http/PathRouter.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Holds one route table for the whole run: the static local is filled on the first call, and later
// inputs match against that same instance.
const PathRouter &router()
{
    static const PathRouter routes = [] {
        using M = HttpMethod;
        PathRouter r;
        const std::pair<M, const char *> patterns[] = {
            {M::Get, "/ssr-line/lines"},
            {M::Get, "/ssr-line/v2rayConfig/{lineId}/{mode}"},
            {M::Get, "/ssr-user/dueDateTime"},
            {M::Get, "/ssr-user/getLl"},
            {M::Get, "/ssr-pay-order/goodList"},
            {M::Get, "/ssr-pay-order/recharge2/{package}"},
            {M::Get, "/ssr-user/registerEmail/{email}"},
            {M::Post, "/ssr-user/register"},
            {M::Post, "/ssr-user/login"},
            {M::Get, "/ssr-user/resetPassword/{email}/{deviceId}"},
            {M::Get, "/ssr-user/findByEmail/{email}"},
            {M::Get, "/ssr-user/topUp/{email}/{period}"},
            {M::Get, "/app/version"},
            {M::Get, "/pay/{order}"},
            {M::Post, "/pay/{order}"},
        };
        // Ids follow a pattern's position in the array, starting at 0, so reordering entries
        // renumbers the routes.
        int id = 0;
        for (const auto &[method, pattern] : patterns)
            r.add(id++, method, QString::fromLatin1(pattern));
        return r;
    }();
    return routes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::silenceConsole();
    const QByteArray input = FuzzSupport::bytes(data, size);
    // Only the first line feed separates path from body, so later ones stay in the body.
    // "/app/version\n{}" yields the path "/app/version" and the body "{}"; with no line feed the
    // whole input is the path and the body is empty.
    const qsizetype newline = input.indexOf('\n');
    const QByteArray path = newline < 0 ? input : input.left(newline);
    const QByteArray body = newline < 0 ? QByteArray() : input.mid(newline + 1);

    // The input carries no method, so each path is tried under both; "/pay/{order}" is registered
    // for both.
    for (const auto method : {HttpMethod::Get, HttpMethod::Post}) {
        const PathRouter::Match result = router().match(method, path);
        if (result.outcome == PathRouter::Outcome::Matched) {
            for (const QString &param : result.params) {
                // The limit is measured in UTF-8 bytes, not in QString's UTF-16 units, so an
                // accented letter can count as two.
                if (param.isEmpty() || param.toUtf8().size() > PathRouter::kMaxParamLength)
                    __builtin_trap(); // a matched parameter is never empty or over-long
            }
        }
    }
    // An empty or malformed body parses to a null document, which is not an object and skips the
    // field reads.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        for (const char *key : {"email", "passWord", "randomCode", "deviceId"})
            (void)object.value(QLatin1String(key)).toString();
    }
    return 0;
}
