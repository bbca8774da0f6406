#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <optional>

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

// The server's SQLite store: schema, seed data, settings and accounts.
class Database
{
public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens (creating if needed) the database file and brings its schema up to date.
    bool open(const QString &file, QString *error);
    QSqlDatabase connection() const;

    // Loads lines, packages, version and settings from a seed file, once per database.
    // Returns true when nothing needed loading too.
    bool loadSeedIfNeeded(const QString &seedFile, QString *error);

    QString setting(const QString &key, const QString &fallback = {}) const;
    bool setSetting(const QString &key, const QString &value);

    // Creates the account, or updates the password of an existing one; an
    // administrator flag, once set, stays set. Returns the account id or -1.
    qint64 upsertAccount(const QString &email, const QString &password, bool admin, int trialDays,
                         QString *error);

    std::optional<LineRecord> line(qint64 id) const;
    QList<LineRecord> lines() const;

    // The key under which an e-mail address is unique: trimmed and case-folded.
    static QString emailKey(const QString &email);
    // A plausible e-mail address: one "@", no blanks or slashes, at most 254 characters.
    static bool isPlausibleEmail(const QString &email);

private:
    bool exec(const QString &sql, QString *error);
    bool importSeed(const QByteArray &json, QString *error);

    QString m_name;
};
