#include "admin/AdminPageState.h"

#include "entity/AccountEntity.h"
#include "platform/IToast.h"
#include "utils/AppCommon.h"
#include "utils/http/HttpUtils.h"

#include <QPointer>

_AdminPageState::_AdminPageState(IToast &toast, INavigator &navigator, QObject *parent)
    : QObject(parent)
    , m_toast(toast)
    , m_navigator(navigator)
{
}

void _AdminPageState::setAccountField(const QString &text)
{
    m_accountField = text;
}

QString _AdminPageState::timeText(const Json &value)
{
    if (!value.is_string())
        return jsonToText(value);
    QString text = jsonToText(value);
    text.replace(QLatin1Char('T'), QLatin1Char(' '));
    return text.left(19);
}

QCoro::Task<> _AdminPageState::lookUp()
{
    co_await refData(m_accountField);
}

QCoro::Task<> _AdminPageState::refData(QString account)
{
    const QPointer<_AdminPageState> self(this);
    const BaseResponse res = co_await HttpUtils::send(BackendApi::findByEmail(account));
    if (!self)
        co_return;
    // Only the payload decides: a refusal carries no account record either.
    const std::optional<AccountEntity> found = res.data ? AccountEntity::fromJson(*res.data) : std::nullopt;
    if (!found) {
        m_toast.showError(kNotFound);
        m_shownAccount.clear();
        m_createTime.clear();
        m_dueTime.clear();
    } else {
        m_shownAccount = found->email;
        m_createTime = timeText(found->createTime);
        m_dueTime = timeText(found->dueDate);
    }
    emit stateChanged();
}

QCoro::Task<> _AdminPageState::topUp(BackendApi::TopUpPeriod period)
{
    if (m_shownAccount.isEmpty()) {
        m_toast.showError(kLookUpFirst);
        co_return;
    }
    const QString account = m_shownAccount;
    const QPointer<_AdminPageState> self(this);
    const BaseResponse res = co_await HttpUtils::send(BackendApi::topUp(account, period));
    if (!self)
        co_return;
    bool succeeded = false;
    AppCommon::dealRes(res, m_toast, m_navigator, [&succeeded] { succeeded = true; });
    if (!succeeded)
        co_return;
    m_toast.showSuccess(res.text());
    co_await refData(account);
}
