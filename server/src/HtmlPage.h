#pragma once

#include "HttpMessage.h"

#include <QString>

// A small HTML page of the server's own (payment, password), not cached.
// The title is escaped here; the body is HTML the caller built and escaped.
HttpResponse htmlPage(int status, const QString &title, const QString &body);

// The decoded value of a field of an application/x-www-form-urlencoded body.
QString formField(const QByteArray &body, const QString &name);
