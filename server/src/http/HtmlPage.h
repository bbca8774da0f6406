#pragma once

#include "http/HttpMessage.h"

#include <QMap>
#include <QString>

#include <optional>

// A small HTML page of the server's own (payment, password), not cached.
// The title is escaped here; the body is HTML the caller built and escaped.
HttpResponse htmlPage(int status, const QString &title, const QString &body);

// The decoded value of a field of an application/x-www-form-urlencoded body.
QString formField(const QByteArray &body, const QString &name);

// Every field of an application/x-www-form-urlencoded body, decoded; no value
// when a name repeats, which would leave it unclear which value counts.
std::optional<QMap<QString, QString>> formFields(const QByteArray &body);
