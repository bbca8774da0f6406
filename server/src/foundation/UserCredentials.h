#pragma once

#include <QString>

// An account's own secrets for the lines: one per protocol that can hold many
// users on one port, so that a line can let one account in and keep another
// out. Shadowsocks lines keep their shared per-line password.
struct UserCredentials {
    QString vmess;  // UUID
    QString vless;  // UUID
    QString trojan; // password

    // Fresh random credentials.
    static UserCredentials generate();
    // The account's secret for a line of the protocol; empty for a protocol
    // that has no per-account secret.
    QString forProtocol(const QString &protocol) const;
};

// Whether a line of the protocol checks each account's own secret; false for
// Shadowsocks, whose lines everyone reaches with the line's password.
bool hasOwnCredentials(const QString &protocol);

// The name an account goes by on the lines and in their reports: "u" and its
// id. It names no e-mail address, so line servers never learn who is who.
QString lineUserName(qint64 accountId);
// The account id of such a name, or 0.
qint64 accountOfLineUser(const QString &name);
