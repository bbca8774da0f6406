#pragma once

#include "foundation/Result.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class Database;

struct PackageRecord {
    qint64 id = 0;
    QString name;
    QVariant amount;
    QVariant showAmount;
    int months = 0;
};

// An order keeps the package's name and months as they were when it was made.
struct OrderRecord {
    qint64 userId = 0;
    QVariant amount;
    qint64 createdAt = 0;
    bool paid = false;
    QString packageName;
    int months = 0;
    qint64 dueAt = 0;
};

// Packages, orders, due dates and the version record.
class BillingStore
{
public:
    explicit BillingStore(Database &db) : m_db(db) {}

    // Packages on sale, in display order; packageAt counts from 1 among them.
    Result<QList<PackageRecord>> packages() const;
    Result<std::optional<PackageRecord>> packageAt(qint64 position) const;

    // Management. A package as stored, retired ones too.
    struct PackageEntry {
        qint64 id = 0;        // 0: a new package
        QString name;
        QVariant amount;
        QVariant showAmount;
        int months = 0;
        bool retired = false;
        std::optional<qint64> trafficAllowance; // bytes per traffic period; none: no limit
    };
    Result<QList<PackageEntry>> allPackages() const;
    // Adds the package (last on sale) or changes the one with its id, on sale either way; returns its id.
    Result<qint64> putPackage(const PackageEntry &package);
    // False when there is no such package. Its orders stay payable.
    Result<bool> retirePackage(qint64 id);
    // The named packages first, in that order, then the rest as they were.
    Result<void> orderPackages(const QList<qint64> &ids);
    // Stores the order, with the package's name, months and price as they are
    // now, unless the account has maxOpen unpaid orders newer than openSince
    // already; false then.
    Result<bool> insertOrder(const QString &orderNo, qint64 userId, const PackageRecord &package, qint64 now,
                             qint64 openSince, int maxOpen);
    Result<std::optional<OrderRecord>> order(const QString &orderNo) const;

    enum class Payment { Paid, AlreadyPaid };
    struct PaymentOutcome {
        Payment payment = Payment::Paid;
        qint64 dueAt = 0; // the new due date when paid now
    };
    // Marks the order paid and moves the due date to extend(current due),
    // atomically; the account takes on the order's traffic allowance.
    Result<PaymentOutcome> payOrder(const QString &orderNo, qint64 userId, qint64 now,
                                    const std::function<qint64(qint64)> &extend);
    // Moves the due date to extend(current due) without losing a concurrent change; returns the new one.
    Result<qint64> extendDue(qint64 userId, const std::function<qint64(qint64)> &extend);

    Result<std::optional<QPair<QString, QString>>> appVersion() const;
    // The monthly traffic allowance in GB as the seed set it, or the fallback.
    Result<double> trafficTotalGb(double fallback) const;
    // An account's bytes in the traffic period that started at periodStart,
    // and the allowance of its last paid package, when it has one.
    struct AccountTraffic {
        qint64 bytes = 0;
        std::optional<qint64> allowanceBytes;
    };
    Result<AccountTraffic> accountTraffic(qint64 userId, qint64 periodStart) const;
    // Removes unpaid orders created before the time.
    void purgeUnpaidOrders(qint64 createdBefore);

private:
    Database &m_db;
};
