/*
 * Stores patterns as segment lists and tries a path against them in the order they were added.
 * Both sides are split on "/", so the counts must agree: "/a/" has three segments and does not fit
 * "/a". The search ends at the first fit of path and method, or at a parameter that cannot be
 * used.
 */
#include "http/PathRouter.h"

#include <QStringDecoder>

void PathRouter::add(int id, HttpMethod method, const QString &pattern)
{
    Route route{id, method, pattern, {}};
    for (const QString &segment : pattern.split(QLatin1Char('/'))) {
        route.segments.append(segment.startsWith(QLatin1Char('{')) ? QByteArrayLiteral("{}") : segment.toUtf8());
    }
    m_routes.append(route);
}

PathRouter::Match PathRouter::match(HttpMethod method, const QByteArray &encodedPath) const
{
    const QList<QByteArray> segments = encodedPath.split('/');
    Match result;
    for (const Route &route : m_routes) {
        if (route.segments.size() != segments.size())
            continue;
        QStringList params;
        bool tooLong = false;
        bool notText = false;
        bool same = true;
        for (qsizetype i = 0; i < segments.size() && same; ++i) {
            if (route.segments[i] == "{}") {
                const QByteArray decoded = QByteArray::fromPercentEncoding(segments[i]);
                if (decoded.isEmpty())
                    same = false;
                else if (decoded.size() > kMaxParamLength)
                    tooLong = true;
                // The text is converted only when append() takes it, so hasError() must be asked
                // afterwards. Stateless makes a sequence cut short an error.
                QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                params.append(utf8.decode(decoded));
                notText = notText || utf8.hasError();
            } else {
                same = route.segments[i] == segments[i];
            }
        }
        if (!same)
            continue;
        result.pattern = route.pattern;
        if (tooLong || notText) {
            result.outcome = tooLong ? Outcome::ParamTooLong : Outcome::ParamNotText;
            return result;
        }
        if (route.method != method) {
            // The search goes on, as a later route may take the same path with this method.
            result.outcome = Outcome::MethodNotAllowed;
            continue;
        }
        result.outcome = Outcome::Matched;
        result.id = route.id;
        result.params = params;
        return result;
    }
    return result;
}
