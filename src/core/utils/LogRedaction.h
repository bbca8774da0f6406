#pragma once

#include <QString>

// Keeps credentials out of everything the client logs: the texts the
// settings store holds as the login token, user name or password are
// remembered here (for this process only, never written anywhere) and masked
// wherever they appear in a line, as is anything shaped like an e-mail
// address.
namespace LogRedaction {

inline const QString kMask = QStringLiteral("***");

// Masks this text from now on. Texts shorter than four bytes of UTF-8 (three
// Latin letters, one Chinese character) are not remembered: masking them
// would garble every line, and such a fragment does not tell which it was.
void remember(const QString &secret);

// The line with every remembered secret and every e-mail address masked.
QString apply(const QString &line);

// Tests: forget everything remembered.
void forgetAllForTesting();

} // namespace LogRedaction
