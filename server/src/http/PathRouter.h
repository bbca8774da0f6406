#pragma once

#include "http/HttpMethod.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

// Matches request paths against patterns such as "/ssr-user/topUp/{email}/{period}".
// The path is split on "/" while still percent-encoded, so an encoded slash stays
// inside its parameter; each parameter is then decoded as UTF-8.
class PathRouter
{
public:
    enum class Outcome { Matched, NotFound, MethodNotAllowed, ParamTooLong, ParamNotText };

    // Where a path led: the route it matched, or why none took it. The pattern
    // is known whenever the path fits one, so a refusal can name it too.
    struct Match {
        Outcome outcome = Outcome::NotFound;
        int id = -1;
        QStringList params;
        QString pattern; // the matched pattern, safe to log: it holds no parameter values
    };

    static constexpr int kMaxParamLength = 256;

    void add(int id, HttpMethod method, const QString &pattern);
    Match match(HttpMethod method, const QByteArray &encodedPath) const;

private:
    struct Route {
        int id;
        HttpMethod method;
        QString pattern;
        QList<QByteArray> segments; // "{}" marks a parameter
    };
    QList<Route> m_routes;
};
