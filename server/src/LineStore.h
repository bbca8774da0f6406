#pragma once

#include "Result.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class Database;

// One proxy line as stored: where its server listens and how to speak to it.
struct LineRecord {
    qint64 id = 0;
    QString name;
    QString region;
    QString address;
    int port = 0;
    QString protocol;   // vmess, vless, trojan or shadowsocks
    QString secret;     // the UUID (vmess, vless) or the password (trojan, shadowsocks)
    QString method;     // shadowsocks cipher
    QString security;   // "none" or "tls"
    QString serverName; // TLS server name, when security is "tls"
    QString tags;
    int status = 0;     // -1 marks a faulty line
};

// The lines and which accounts use them.
class LineStore
{
public:
    explicit LineStore(Database &db) : m_db(db) {}

    Result<std::optional<LineRecord>> line(qint64 id) const;
    Result<QList<LineRecord>> lines() const;
    // Accounts that fetched a line's configuration since the time, by line id.
    Result<QHash<qint64, qint64>> lineUsers(qint64 since) const;
    Result<void> markLineUse(qint64 userId, qint64 lineId, qint64 now);

private:
    Database &m_db;
};
