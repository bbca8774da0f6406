#pragma once

#include "entity/PackageEntity.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QCoroTask>

#include <optional>

class IToast;
class IUrlOpener;
class QUrl;

// The packages page's state: the package list, the chosen card and what the
// pay button offers. The page shows three cards; a card without a package in
// the list cannot be chosen or paid for.
class _VPNPackagePageState : public QObject
{
    Q_OBJECT

public:
    static constexpr int kCardCount = 3;
    static inline const QString kLoadingGoods = QStringLiteral("正在获取商品信息");
    static inline const QString kCreatingOrder = QStringLiteral("正在创建订单...");
    static inline const QString kNoPackage = QStringLiteral("该套餐暂不可用");
    static inline const QString kInvalidAddress = QStringLiteral("支付链接无效，请稍后重试");

    _VPNPackagePageState(IToast &toast, IUrlOpener &urlOpener, QObject *parent = nullptr);

    int selected() const { return m_selected; }
    const QList<PackageEntity> &packages() const { return m_packages; }
    bool hasPackage(int position) const;
    // The package at the card's position; empty texts where the list has none.
    PackageEntity card(int position) const;
    // The price the pay button names: the amount of the chosen package, or
    // nothing while no package backs the chosen card (before the list arrives).
    std::optional<QString> priceText() const;

    // Loads the package list, taken as it comes.
    QCoro::Task<> initGoods();
    // Chooses the card; a card without a package is not chosen.
    void selectCard(int position);
    // Orders the chosen package (number = card position + 1) and opens its
    // payment page in the browser; a refusal, or an answer that is not an
    // http(s) address, is shown as an error. Ignored while an order is on its way.
    QCoro::Task<> pay();
    bool isOrdering() const { return m_ordering; }

    // An address the browser can show as a payment page: http or https, with a host.
    static bool isPaymentAddress(const QUrl &address);

Q_SIGNALS:
    void stateChanged();

private:
    IToast &m_toast;
    IUrlOpener &m_urlOpener;
    int m_selected = 0;
    QList<PackageEntity> m_packages;
    bool m_ordering = false;
};
