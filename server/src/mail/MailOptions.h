#pragma once

#include <QString>

// Where mail goes: an SMTP server, or else the outbox folder.
struct MailOptions {
    QString smtpUrl;           // smtp://HOST[:PORT] (STARTTLS) or smtps://HOST[:PORT]; empty: the outbox
    QString from;              // the sender address
    QString user;              // the SMTP login, when the server asks for one
    QString password;
    bool allowPlain = false;   // smtp:// without STARTTLS, for a relay on the same machine
    int timeoutSeconds = 20;   // for one whole delivery
};
