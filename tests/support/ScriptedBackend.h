#pragma once

#include "LoopbackHttpServer.h"

#include "utils/http/Json.h"

#include <QStringList>

#include <functional>

// A loopback backend for the home screen's calls: the line list, the core
// configuration (a SOCKS inbound on 127.0.0.1:10808 going out directly), the
// version record and the three packages. Each reply can be changed between requests, and held
// back until the test releases it (server.releaseHeld).
class ScriptedBackend
{
public:
    static inline const QByteArray kCoreConfig =
        R"({"log":{"loglevel":"warning"},)"
        R"("inbounds":[{"listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{"udp":true}}],)"
        R"("outbounds":[{"protocol":"freedom"}]})";

    static QByteArray envelope(const Json &data, int code = 200, const QString &text = {})
    {
        const Json reply{{"statusCode", code}, {"statusText", text.toStdString()}, {"data", data}};
        return QByteArray::fromStdString(reply.dump());
    }

    // Lines with the ids 7, 9, 11, ... named 香港-HK, 日本-东京, 美国-洛杉矶, ...
    static Json lines(int count)
    {
        static const char *names[][2] = {{"香港", "HK"}, {"日本", "东京"}, {"美国", "洛杉矶"}};
        Json list = Json::array();
        for (int i = 0; i < count; ++i) {
            list.push_back({{"id", 7 + 2 * i}, {"lineName", names[i % 3][0]}, {"lineRegion", names[i % 3][1]},
                            {"ssrAddress", "127.0.0.1"}, {"userCount", 3}, {"status", 1}, {"tags", "a,b"}});
        }
        return list;
    }

    ScriptedBackend()
    {
        server.setHandler([this](const LoopbackHttpServer::Request &request) {
            if (observer)
                observer(request);
            LoopbackHttpServer::Reply reply;
            if (request.target.endsWith("/ssr-line/lines") && linesReply)
                reply = linesReply();
            else if (request.target.endsWith("/ssr-line/lines"))
                reply.body = envelope(lineList.value_or(lines(lineCount)));
            else if (request.target.contains("/ssr-line/v2rayConfig/"))
                reply.body = configReply;
            else if (request.target.endsWith("/app/version"))
                reply.body = versionReply;
            else if (request.target.endsWith("/ssr-pay-order/goodList"))
                reply.body = packagesReply;
            else
                reply.body = envelope(nullptr, 404, QStringLiteral("no such endpoint"));
            reply.held = holdIf && holdIf(request);
            return reply;
        });
        reset();
    }

    void reset()
    {
        lineCount = 2;
        lineList.reset();
        linesReply = {};
        configReply = envelope(QString::fromUtf8(kCoreConfig).toStdString());
        versionReply = envelope(Json{{"version", "1.0.3"}, {"filePath", "https://example.com/yundo.dmg"}});
        packagesReply = envelope(Json::array({{{"name", "月度套餐"}, {"amount", 30}, {"showAmount", 0}},
                                              {{"name", "季度套餐"}, {"amount", 80}, {"showAmount", 10}},
                                              {{"name", "年度套餐"}, {"amount", 288}, {"showAmount", 72}}}));
        observer = {};
        holdIf = {};
        server.releaseAllHeld();
        server.clearRequests();
    }

    // The request targets that asked for a core configuration, in order.
    QStringList configRequests() const
    {
        QStringList targets;
        for (const auto &request : server.requests()) {
            if (request.target.contains("v2rayConfig"))
                targets << QString::fromUtf8(request.target);
        }
        return targets;
    }

    LoopbackHttpServer server;
    // Sees every request as it arrives, before it is answered.
    std::function<void(const LoopbackHttpServer::Request &)> observer;
    // Replies to the requests it picks are held back.
    std::function<bool(const LoopbackHttpServer::Request &)> holdIf;
    int lineCount = 2;
    std::optional<Json> lineList; // replaces the generated lines when set
    std::function<LoopbackHttpServer::Reply()> linesReply; // replaces the whole reply when set
    QByteArray configReply;
    QByteArray versionReply;
    QByteArray packagesReply;
};
