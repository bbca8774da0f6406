#pragma once

#include "http/HttpMethod.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One HTTP/1.1 request, complete with its body.
struct HttpRequest {
    HttpMethod method = HttpMethod::Unknown;
    QByteArray methodName;
    QByteArray target;       // as sent, still percent-encoded
    HeaderList headers;
    QByteArray body;
    QHostAddress peer;       // the connection's other end
    QHostAddress source;     // the client: the peer, or the address a trusted proxy forwarded (ClientSource)

    QByteArray header(const QByteArray &name) const; // first value, case-insensitive name
    QByteArray path() const;                          // the target without its query
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    HeaderList headers;
};

