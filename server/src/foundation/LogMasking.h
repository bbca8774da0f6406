#pragma once

#include <QString>

// Texts bound for the log, with what must never reach it taken out.
namespace LogMasking {

// The text with every e-mail address in it replaced by "<e-mail>"; database
// error texts quote the values of a failed statement.
QString maskEmails(const QString &text);

// A database error text fit for the log: e-mail addresses masked, and the
// values PostgreSQL quotes in its DETAIL lines (a failing row holds a
// password hash and a device id) left out.
QString storageError(const QString &text);

} // namespace LogMasking
