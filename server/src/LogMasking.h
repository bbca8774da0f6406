#pragma once

#include <QString>

// Texts bound for the log, with what must never reach it taken out.
namespace LogMasking {

// The text with every e-mail address in it replaced by "<e-mail>"; database
// error texts quote the values of a failed statement.
QString maskEmails(const QString &text);

} // namespace LogMasking
