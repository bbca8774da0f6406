#include "account/VPNPackagePageState.h"

#include "platform/IToast.h"
#include "platform/IUrlOpener.h"
#include "utils/http/BackendApi.h"
#include "utils/http/HttpUtils.h"

#include <QPointer>
#include <QUrl>

_VPNPackagePageState::_VPNPackagePageState(IToast &toast, IUrlOpener &urlOpener, QObject *parent)
    : QObject(parent)
    , m_toast(toast)
    , m_urlOpener(urlOpener)
{
}

bool _VPNPackagePageState::hasPackage(int position) const
{
    return position >= 0 && position < kCardCount && position < m_packages.size();
}

PackageEntity _VPNPackagePageState::card(int position) const
{
    return hasPackage(position) ? m_packages.at(position) : PackageEntity{};
}

std::optional<QString> _VPNPackagePageState::priceText() const
{
    if (!hasPackage(m_selected))
        return std::nullopt;
    return m_packages.at(m_selected).amount;
}

QCoro::Task<> _VPNPackagePageState::initGoods()
{
    const QPointer<_VPNPackagePageState> self(this);
    m_toast.showLoading(kLoadingGoods);
    const BaseResponse res = co_await HttpUtils::send(BackendApi::goodList());
    if (!self)
        co_return;
    // The list is taken as it comes: a failed load leaves it empty.
    QList<PackageEntity> packages;
    for (const Json &record : res.items())
        packages.append(PackageEntity::fromJson(record));
    m_packages = std::move(packages);
    emit stateChanged();
}

void _VPNPackagePageState::selectCard(int position)
{
    if (!hasPackage(position))
        return;
    m_selected = position;
    emit stateChanged();
}

bool _VPNPackagePageState::isPaymentAddress(const QUrl &address)
{
    const QString scheme = address.scheme().toLower();
    return address.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !address.host().isEmpty();
}

QCoro::Task<> _VPNPackagePageState::pay()
{
    // One order per press: a second press while the first order is on its
    // way (a double click, Space pressed twice) is ignored.
    if (m_ordering)
        co_return;
    const int position = m_selected;
    if (!hasPackage(position)) {
        m_toast.showError(kNoPackage);
        co_return;
    }
    const QPointer<_VPNPackagePageState> self(this);
    m_toast.showLoading(kCreatingOrder);
    m_ordering = true;
    const BaseResponse res = co_await HttpUtils::send(BackendApi::recharge(position + 1));
    if (!self)
        co_return;
    m_ordering = false;
    if (res.isAbandoned())
        co_return;
    if (!res.isSuccess()) {
        m_toast.showError(res.text());
        co_return;
    }
    // Only a web page goes to the browser; anything else would open nothing
    // (or something that is not a payment page) and say nothing.
    const QUrl address(res.dataText(), QUrl::StrictMode);
    if (isPaymentAddress(address))
        m_urlOpener.open(address); // the browser's answer is not awaited
    else
        m_toast.showError(kInvalidAddress);
}
