#pragma once

#include "foundation/Result.h"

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
    bool retired = false;
};

// The lines and which accounts use them.
class LineStore
{
public:
    explicit LineStore(Database &db) : m_db(db) {}

    // Lines in service; a retired line is neither listed nor found.
    Result<std::optional<LineRecord>> line(qint64 id) const;
    Result<QList<LineRecord>> lines() const;

    // Management: every line, retired ones too, in order.
    Result<QList<LineRecord>> allLines() const;
    // Adds the line (last), or replaces the one with its id in its place; in service either way.
    Result<void> putLine(const LineRecord &line);
    // False when there is no such line.
    Result<bool> retireLine(qint64 id);
    // The named lines first, in that order, then the rest as they were.
    Result<void> orderLines(const QList<qint64> &ids);
    Result<void> markLineUse(qint64 userId, qint64 lineId, qint64 now);

private:
    Result<QList<LineRecord>> selectLines(const QString &tail) const;

    Database &m_db;
};
