#pragma once

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>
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

struct AccountRecord {
    qint64 id = 0;
    QString email;
    bool admin = false;
    qint64 createdAt = 0;
    qint64 dueAt = 0;
    QString deviceId;
    QVariant trafficUsed;
};

struct CodeRecord {
    QString codeHash;
    qint64 sentAt = 0;
    qint64 expiresAt = 0;
    int attempts = 0;
};

struct FailureRecord {
    int failures = 0;       // counted since the last success, forgotten at forgetAt
    qint64 lockedUntil = 0;
};

struct PackageRecord {
    qint64 id = 0;
    QString name;
    QVariant amount;
    QVariant showAmount;
};

struct OrderRecord {
    qint64 userId = 0;
    QVariant amount;
    qint64 createdAt = 0;
    bool paid = false;
    QString packageName;
    int months = 0;
    qint64 dueAt = 0;
};

// The server's store and every SQL statement it runs, on SQLite (a file in the
// data folder) or PostgreSQL (several servers sharing one database). The schema
// is brought up to date by numbered migrations when the store opens.
class Repository
{
public:
    Repository();
    ~Repository();
    Repository(const Repository &) = delete;
    Repository &operator=(const Repository &) = delete;

    // Opens a SQLite file, or a "postgresql://user@host:port/db" address, and migrates it.
    bool open(const QString &location, QString *error);
    bool isPostgres() const { return m_postgres; }

    // Loads lines, packages, version and settings from a seed file, once per database.
    // Returns true when nothing needed loading too.
    bool loadSeedIfNeeded(const QString &seedFile, QString *error);

    QString setting(const QString &key, const QString &fallback = {}) const;
    bool setSetting(const QString &key, const QString &value);

    // --- accounts and sessions
    // Creates the account, or updates the password of an existing one; an
    // administrator flag, once set, stays set. Returns the account id or -1.
    qint64 upsertAccount(const QString &email, const QString &passwordHash, bool admin, qint64 dueAt,
                         QString *error);
    std::optional<AccountRecord> accountByToken(const QString &tokenHash, qint64 now) const;
    std::optional<AccountRecord> accountByEmail(const QString &email) const;
    std::optional<QString> passwordHash(qint64 userId) const;
    // Creates the account and spends the e-mail code in one step; -1 when the address is taken.
    qint64 createAccount(const QString &email, const QString &passwordHash, const QVariant &deviceId, qint64 now,
                         qint64 dueAt);
    // Stores the token and drops the account's oldest ones beyond keepNewest.
    bool insertToken(const QString &tokenHash, qint64 userId, qint64 now, qint64 expiresAt, int keepNewest);
    bool setPasswordEndingSessions(qint64 userId, const QString &passwordHash);

    // --- e-mail codes
    // false on a storage failure; *record stays empty when none was sent.
    bool code(const QString &emailKey, std::optional<CodeRecord> *record) const;
    bool storeCode(const QString &emailKey, const QString &codeHash, qint64 now, qint64 expiresAt);
    void countCodeAttempt(const QString &emailKey);

    // --- throttles: failure counters and windowed hit counters, shared by all servers on the store
    bool failures(const QString &keyHash, qint64 now, FailureRecord *record) const;
    void storeFailures(const QString &keyHash, const FailureRecord &record, qint64 forgetAt);
    void clearFailures(const QString &keyHash);
    // Counts one hit in the current window of the key and returns the hits in it, or -1.
    qint64 hit(const QString &keyHash, qint64 now, qint64 windowSeconds);
    qint64 hits(const QString &keyHash, qint64 now, qint64 windowSeconds) const;
    // Removes expired codes, forgotten failure counters and finished windows.
    void purgeExpired(qint64 now, qint64 longestWindow);

    // --- lines
    std::optional<LineRecord> line(qint64 id) const;
    QList<LineRecord> lines() const;
    // Accounts that fetched a line's configuration since the time, by line id.
    QHash<qint64, qint64> lineUsers(qint64 since) const;
    void markLineUse(qint64 userId, qint64 lineId, qint64 now);

    // --- billing
    // false on a storage failure.
    bool packages(QList<PackageRecord> *list) const;
    bool packageAt(qint64 position, std::optional<PackageRecord> *package) const;
    bool insertOrder(const QString &orderNo, qint64 userId, const PackageRecord &package, qint64 now);
    bool order(const QString &orderNo, std::optional<OrderRecord> *record) const;
    enum class Payment { Paid, AlreadyPaid, Failed };
    // Marks the order paid and moves the due date to extend(current due), atomically.
    Payment payOrder(const QString &orderNo, qint64 userId, qint64 now,
                     const std::function<qint64(qint64)> &extend, qint64 *newDue);
    // Moves the due date to extend(current due) without losing a concurrent change.
    bool extendDue(qint64 userId, const std::function<qint64(qint64)> &extend, qint64 *newDue);
    bool appVersion(std::optional<QPair<QString, QString>> *version) const;

    // The key under which an e-mail address is unique: trimmed and case-folded.
    static QString emailKey(const QString &email);
    // A plausible e-mail address: one "@", no blanks or slashes, at most 254 characters.
    static bool isPlausibleEmail(const QString &email);

private:
    QSqlDatabase connection() const;
    bool exec(const QString &sql, QString *error);
    bool migrate(QString *error);
    bool importSeed(const QByteArray &json, QString *error);

    QString m_name;
    bool m_postgres = false;
    mutable QString m_lastError;
};
