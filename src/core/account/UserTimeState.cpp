#include "account/UserTimeState.h"

#include "entity/TrafficEntity.h"
#include "platform/IDialogs.h"
#include "platform/INavigator.h"
#include "utils/http/BackendApi.h"
#include "utils/http/HttpUtils.h"

#include <QPointer>

namespace {

// One expiry dialog at a time for the whole application: several loads
// that meet the same expired login (the refresh icon pressed twice) ask once.
bool expiryDialogOpen = false;

} // namespace

_UserTimeState::_UserTimeState(IDialogs &dialogs, INavigator &navigator, QObject *parent)
    : QObject(parent)
    , m_dialogs(dialogs)
    , m_navigator(navigator)
{
}

QString _UserTimeState::dueSentence() const
{
    return m_dueText + QStringLiteral("后到期，") + m_resetDay + QStringLiteral("天后重置流量");
}

QString _UserTimeState::trafficSentence() const
{
    return QStringLiteral("已用") + m_used + QStringLiteral(" GB / 总计") + m_total + QStringLiteral(" GB");
}

QCoro::Task<> _UserTimeState::getTime()
{
    const QPointer<_UserTimeState> self(this);
    const BaseResponse due = co_await HttpUtils::send(BackendApi::dueDateTime());
    if (!self)
        co_return;
    const BaseResponse traffic = co_await HttpUtils::send(BackendApi::traffic());
    if (!self)
        co_return;

    if (traffic.code() == BaseResponse::kLoginExpired) {
        co_await _loginExpired();
        co_return;
    }
    if (!traffic.isSuccess() || !traffic.data)
        co_return;
    const std::optional<TrafficEntity> figures = TrafficEntity::fromJson(*traffic.data);
    if (!figures)
        co_return;
    // The due date's own status is not looked at: after a failure its data
    // is empty and so is the due text.
    m_dueText = due.dataText();
    m_resetDay = figures->resetDay;
    m_total = figures->total;
    m_used = figures->used;
    emit stateChanged();
}

QCoro::Task<> _UserTimeState::_loginExpired()
{
    // Both facilities belong to the application and outlive the panel, which
    // may be gone by the time the dialog is answered. The stored token stays.
    INavigator &navigator = m_navigator;
    if (expiryDialogOpen || navigator.currentScreen() == Screen::Login)
        co_return;
    expiryDialogOpen = true;
    const bool confirmed = co_await m_dialogs.alert(kExpiredImage, kExpiredTitle, kExpiredButton);
    expiryDialogOpen = false;
    if (confirmed)
        navigator.clearAndShow(Screen::Login);
}
